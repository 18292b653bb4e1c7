// Checks camsim's ONVIF face with an ONVIF client nobody here wrote: `onvif` or `node-onvif`
// from the npm registry (installed into the build folder by the test set-up).
//
//   node check.js onvif|node-onvif
// Environment: KESTREL_CAMSIM (the camsim tool), KESTREL_ONVIF_PEERS (their node_modules).
//
// Only directed calls are made. Both packages can also search the LAN by multicast; that code
// is never loaded, and UDP sockets are refused outright below, so nothing here can send it.
'use strict';

const dgram = require('dgram');
dgram.createSocket = () => {
    throw new Error('UDP is not allowed in this test');
};

const { spawn } = require('child_process');
const http = require('http');
const path = require('path');
const readline = require('readline');

const peer = process.argv[2];
const camsimPath = process.env.KESTREL_CAMSIM;
const modules = process.env.KESTREL_ONVIF_PEERS && path.resolve(process.env.KESTREL_ONVIF_PEERS);
if (!['onvif', 'node-onvif'].includes(peer) || !camsimPath || !modules) {
    console.error('usage: KESTREL_CAMSIM=... KESTREL_ONVIF_PEERS=... node check.js onvif|node-onvif');
    process.exit(2);
}
// The device modules alone: the packages' entry points also carry their discovery.
const Cam = peer === 'onvif' ? require(path.join(modules, 'onvif', 'lib', 'cam.js')).Cam : null;
const OnvifDevice = peer === 'node-onvif' ? require(path.join(modules, 'node-onvif', 'lib', 'modules', 'device.js')) : null;

const USER = 'admin';
const PASSWORD = 'Pa55 word&x';  // node-onvif splits its login at the first ':'
const SCENARIO_WAIT_MS = 30000;

// Each case: camsim's options for one ONVIF-only device, how the peer logs in
// ('token': WS-UsernameToken, 'digest': HTTP digest) and whether the device must let it in.
const cases = [
    { name: 'plain device, token', args: [], auth: 'token', ok: true },
    { name: 'plain device, digest', args: [], auth: 'digest', ok: true },
    { name: 'plain device, wrong password', args: [], auth: 'token', password: 'wrong', ok: false },
    { name: 'digest-only device, digest', args: ['--onvif-digest-only', '1'], auth: 'digest', ok: true },
    // `onvif` answers the device's 401 with digest by itself; node-onvif has no digest for SOAP.
    { name: 'digest-only device, token', args: ['--onvif-digest-only', '1'], auth: 'token', ok: peer === 'onvif' },
    { name: 'token-only device, token', args: ['--onvif-username-token-only', '1'], auth: 'token', ok: true },
    { name: 'token-only device, digest', args: ['--onvif-username-token-only', '1'], auth: 'digest', ok: false },
    { name: 'clock two hours ahead', args: ['--onvif-clock-skews', '1', '--onvif-skew-seconds', '7200'], auth: 'token', ok: true },
    { name: 'clock an hour behind', args: ['--onvif-clock-skews', '1', '--onvif-skew-seconds', '-3600'], auth: 'token', ok: true },
    { name: 'no GetServices', args: ['--onvif-no-get-services', '1'], auth: 'token', ok: true },
    { name: 'chunked answers', args: ['--onvif-chunked', '1'], auth: 'token', ok: true },
    { name: 'NVR', args: ['--nvrs', '1'], auth: 'token', ok: true, recorder: true },
];

// node-onvif logs in by WS-UsernameToken only (digest only for snapshots).
const applicable = peer === 'onvif' ? cases : cases.filter((c) => c.auth === 'token');

function startCamsim(index, args) {
    const octet = peer === 'onvif' ? 94 : 95;
    const argv = ['--count', '1', '--decoders', '0', '--port', '0', '--seed', '7', '--quiet',
        '--first-camera-address', `127.0.${octet}.${index * 2 + 1}`, '--onvif-only', '1',
        '--onvif-discovery-port', '0', '--without-entry-login', '1', '--default-user', USER,
        '--default-password', PASSWORD, '--for', '60', ...args];
    const child = spawn(camsimPath, argv, { stdio: ['ignore', 'pipe', 'inherit'] });
    return new Promise((resolve, reject) => {
        const device = {};
        const lines = readline.createInterface({ input: child.stdout });
        const timer = setTimeout(() => reject(new Error('camsim did not get ready')), 10000);
        child.on('exit', (code) => reject(new Error(`camsim ended early (${code})`)));
        lines.on('line', (line) => {
            const f = line.split(' ');
            if (f[0] === 'onvif') {
                Object.assign(device, { address: f[1], port: Number(f[2]), serial: f[4] });
            } else if (line === 'ready') {
                clearTimeout(timer);
                resolve({ child, device });
            }
        });
    });
}

function expect(cond, what) {
    if (!cond)
        throw new Error(what);
}

function fetchJpeg(url) {
    return new Promise((resolve, reject) => {
        http.get(url, (res) => {
            const parts = [];
            res.on('data', (d) => parts.push(d));
            res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(parts) }));
        }).on('error', reject);
    });
}

function checkFacts(dev, info, profiles, recorder) {
    expect(info.serial === dev.serial, `serial number ${info.serial}, expected ${dev.serial}`);
    expect(info.firmware === 'V1.0.0', `firmware ${info.firmware}`);
    expect(info.manufacturer && info.model, 'manufacturer and model present');
    expect(profiles.length === 2, `${profiles.length} profiles`);
    const sizes = profiles.map((p) => `${p.width}x${p.height}`).join(' ');
    expect(sizes === '1280x720 640x360', `profile sizes ${sizes}`);
    const uris = profiles.map((p) => p.uri).join(' ');
    expect(uris === `rtsp://${dev.address}:554/main rtsp://${dev.address}:554/sub`, `stream URIs ${uris}`);
    expect(!!recorder === false || info.recorder, 'an NVR is a recorder');
}

async function viaOnvif(dev, c) {
    const call = (fn, ...args) => new Promise((resolve, reject) =>
        fn(...args, (err, result) => (err ? reject(err) : resolve(result))));
    const cam = new Cam({
        hostname: dev.address, port: dev.port, path: '/onvif/device_service', username: USER,
        password: c.password || PASSWORD, timeout: 5000, autoconnect: false, useWSSecurity: c.auth === 'token',
    });
    await call(cam.connect.bind(cam));
    const di = await call(cam.getDeviceInformation.bind(cam));
    const scopes = await call(cam.getScopes.bind(cam));
    const profiles = [];
    for (const p of cam.profiles) {
        const stream = await call(cam.getStreamUri.bind(cam), { protocol: 'RTSP', profileToken: p.$.token });
        const res = p.videoEncoderConfiguration.resolution;
        profiles.push({ width: res.width, height: res.height, uri: stream.uri });
    }
    const scopeItems = [].concat(scopes).map((s) => s.scopeItem).join(' ');
    checkFacts(dev, {
        serial: di.serialNumber, firmware: di.firmwareVersion, manufacturer: di.manufacturer, model: di.model,
        recorder: scopeItems.includes('onvif://www.onvif.org/type/NetworkVideoRecorder'),
    }, profiles, c.recorder);
    expect(scopeItems.includes(c.recorder ? 'type/NetworkVideoRecorder' : 'type/video_encoder'), `scopes ${scopeItems}`);
    const snap = await call(cam.getSnapshotUri.bind(cam), { profileToken: 'Profile_2' });
    expect(snap.uri.startsWith(`http://${dev.address}:${dev.port}/`), `snapshot URI ${snap.uri}`);
}

async function viaNodeOnvif(dev, c) {
    const device = new OnvifDevice({
        xaddr: `http://${dev.address}:${dev.port}/onvif/device_service`, user: USER, pass: c.password || PASSWORD,
    });
    const info = await device.init();
    const profiles = device.getProfileList().map((p) => ({
        width: p.video.encoder.resolution.width, height: p.video.encoder.resolution.height, uri: p.stream.rtsp,
    }));
    checkFacts(dev, {
        serial: info.SerialNumber, firmware: info.FirmwareVersion, manufacturer: info.Manufacturer, model: info.Model,
        recorder: c.recorder,
    }, profiles, c.recorder);
    // The snapshot over HTTP digest (its own client), and refused without a login.
    const shot = await device.fetchSnapshot();
    expect(shot.body.length > 1000 && shot.body[0] === 0xff && shot.body[1] === 0xd8, 'the snapshot is a JPEG');
    expect(String(shot.headers['content-type']).startsWith('image/jpeg'), 'snapshot content type');
    if (!c.args.includes('--onvif-username-token-only')) {
        const bare = await fetchJpeg(device.getCurrentProfile().snapshot);
        expect(bare.status === 401, `a snapshot without login is answered ${bare.status}`);
    }
}

function withTimeout(promise, ms, what) {
    let timer;
    return Promise.race([promise, new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${what}: no result in ${ms} ms`)), ms);
    })]).finally(() => clearTimeout(timer));
}

async function main() {
    let failures = 0;
    for (let i = 0; i < applicable.length; ++i) {
        const c = applicable[i];
        let child = null;
        try {
            const started = await startCamsim(i, c.args);
            child = started.child;
            let error = null;
            try {
                await withTimeout(peer === 'onvif' ? viaOnvif(started.device, c) : viaNodeOnvif(started.device, c),
                    SCENARIO_WAIT_MS, c.name);
            } catch (e) {
                error = e;
            }
            if (c.ok && error)
                throw error;
            if (!c.ok && !error)
                throw new Error('the device let the peer in');
            if (!c.ok && /no result in/.test(error.message))
                throw error;
            console.log(`ok - ${peer}: ${c.name}${c.ok ? '' : ` (refused: ${error.message})`}`);
        } catch (e) {
            ++failures;
            console.log(`not ok - ${peer}: ${c.name}: ${e && e.stack ? e.stack : e}`);
        } finally {
            if (child && child.exitCode === null)
                child.kill('SIGTERM');
        }
    }
    console.log(failures ? `${failures} of ${applicable.length} failed` : `all ${applicable.length} passed`);
    process.exit(failures ? 1 : 0);
}

main();
