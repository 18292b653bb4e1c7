// The demo's partner service: the sibling program partnersim on loopback with one dealer
// account, and the installation keys that point the program at it.
#include "demo/DemoWorld.h"

#include "app/OwnFolder.h"
#include "settings/SettingsFile.h"

#include <QRandomGenerator>

#include <cstdio>

namespace {

// The account a dealer types in the demo; it exists only in the stand-in.
constexpr char kDemoAccount[] = "demo";
constexpr char kDemoPassword[] = "demo1234";

// 32 lower-case hex characters from the system's random source.
QString RandomKey()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString key;
    for (quint32 w : words)
        key += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return key;
}

}  // namespace

kestrel::Outcome StartDemoPartner(DemoWorld& world)
{
    // The service writes its CA and keys there: a real folder of the user's, never a link.
    const std::string dir = world.HomeDir() + "partner";
    if (kestrel::Outcome made = MakeOwnFolder(dir); !made)
        return made;

    // Secrets reach the service through its environment, never its command line.
    QProcessEnvironment secrets;
    secrets.insert(QStringLiteral("PARTNERSIM_PASSWORD"), QString::fromLatin1(kDemoPassword));
    const QString clientId = RandomKey();
    const QString clientSecret = RandomKey();
    secrets.insert(QStringLiteral("PARTNERSIM_CLIENT_ID"), clientId);
    secrets.insert(QStringLiteral("PARTNERSIM_CLIENT_SECRET"), clientSecret);
    const std::string reports = dir + "/reports.jsonl";
    const QStringList args = {"--host", "127.0.0.1", "--port", "0", "--account", kDemoAccount,
                              "--dir", QString::fromStdString(dir), "--reports", QString::fromStdString(reports)};
    kestrel::Result<std::shared_ptr<ChildProcess>> started = world.StartProgram("partnersim", args, secrets);
    if (!started)
        return started.outcome();
    const std::shared_ptr<ChildProcess>& service = *started;

    const int port = AnnouncedPort(*service);
    const std::string ca = service->Announced("ca");
    if (port == 0 || ca.empty() || ca[0] != '/')
        return kestrel::Outcome::Fail("partnersim announced no port or no absolute CA file path");
    const std::string server = "https://127.0.0.1:" + std::to_string(port);
    for (const auto& [key, value] : {std::pair<const char*, std::string>{"server", server},
                                     {"clientid", clientId.toStdString()},
                                     {"clientsecret", clientSecret.toStdString()},
                                     {"cabundle", ca}}) {
        if (const kestrel::Outcome written = SettingsFile(world.ConfigPath()).Write(key, value); !written)
            return kestrel::Outcome::Fail("cannot write " + world.ConfigPath() + ": " + written.reason);
    }
    std::printf("kestrel demo: partner service at %s (partnersim, pid %lld, account \"%s\"), reports kept in %s\n",
                server.c_str(), service->Pid(), kDemoAccount, reports.c_str());
    std::fflush(stdout);
    return kestrel::Outcome::Ok();
}
