# Debian's Perl RTSP server (librtsp-server-perl) on loopback for the RTSP tests: a source
# publishes on SOURCE_PORT, viewers play on CLIENT_PORT. It sends RTP over UDP only and
# answers a SETUP without client ports (TCP interleaved) with 400.
# Arguments: CLIENT_PORT SOURCE_PORT RTP_START_PORT. Prints "ready" once it listens.
use strict;
use warnings;
use AnyEvent;
use RTSP::Server;

my ($client_port, $source_port, $rtp_port) = @ARGV;
my $srv = RTSP::Server->new(
    client_listen_address => '127.0.0.1',
    source_listen_address => '127.0.0.1',
    client_listen_port    => $client_port,
    source_listen_port    => $source_port,
    rtp_start_port        => $rtp_port,
    log_level             => 0,
);
$| = 1;
$srv->listen;
print "ready\n";
my $cv = AnyEvent->condvar;
$SIG{TERM} = sub { $cv->send };
$cv->recv;
