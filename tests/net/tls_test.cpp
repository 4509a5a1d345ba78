// TLS connections against openssl s_server with certificates made for the
// run: a test authority given through SSL_CERT_FILE (in a file that also
// holds entries that do not parse), and self-signed certificates for the
// trust-on-first-use paths.
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/connect.h"
#include "net/net.h"
#include "net/tls.h"
#include "net_test_support.h"

namespace {

const int WAIT_MS = 10000;
const char *const CHANGED =
    "THE CERTIFICATE HAS CHANGED since you trusted it.\n"
    "This could mean someone is intercepting the connection.\n";

// Certificates shared by all TLS tests, made once.
struct Certificates {
    TempDir dir;
    std::string roots, ca, leaf, leaf_key, leaf_ip, leaf_ip_key, self_a, self_a_key, self_b, self_b_key;
    std::string weak, weak_key, expired, expired_key;
    std::string fingerprint_a, fingerprint_b;
    bool ok = false;
};
Certificates *certs = nullptr;

bool make_key_and_cert(const std::string &key, const std::string &cert,
                       const std::vector<std::string> &extra,
                       const std::vector<std::string> &key_type = {
                           "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"}) {
    std::vector<std::string> argv = {"openssl", "req", "-x509", "-newkey"};
    argv.insert(argv.end(), key_type.begin(), key_type.end());
    argv.insert(argv.end(), {"-nodes", "-keyout", key, "-out", cert, "-days", "2"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_program(argv) == 0;
}

// A key and a leaf certificate for common_name and alt_name (e.g.
// "DNS:localhost") signed by the test authority, valid for days from now (a
// negative count makes it expire before it starts).
bool make_signed(const std::string &key, const std::string &cert, const std::string &common_name,
                 const std::string &alt_name, const std::string &days = "2") {
    const std::string csr = cert + ".csr", ext = cert + ".ext";
    write_file(ext, "subjectAltName=" + alt_name + "\nbasicConstraints=CA:FALSE\n");
    return run_program({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", csr,
                        "-subj", "/CN=" + common_name}) == 0 &&
           run_program({"openssl", "x509", "-req", "-in", csr, "-CA", certs->ca, "-CAkey",
                        certs->dir.path() + "ca.key", "-CAcreateserial", "-out", cert, "-days",
                        days, "-extfile", ext}) == 0;
}

std::string openssl_fingerprint(const std::string &cert) {
    std::string out = certs->dir.path() + "fingerprint.txt";
    if (run_program({"openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"},
                    out) != 0)
        return "";
    std::string text = read_file(out);
    size_t eq = text.find('=');
    if (eq == std::string::npos)
        return "";
    text = text.substr(eq + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

class CertificateEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        certs = new Certificates;
        const std::string &d = certs->dir.path();
        certs->ca = d + "ca.pem";
        certs->leaf = d + "leaf.pem";
        certs->leaf_key = d + "leaf.key";
        certs->leaf_ip = d + "leaf_ip.pem";
        certs->leaf_ip_key = d + "leaf_ip.key";
        certs->self_a = d + "self_a.pem";
        certs->self_a_key = d + "self_a.key";
        certs->self_b = d + "self_b.pem";
        certs->self_b_key = d + "self_b.key";
        certs->weak = d + "weak.pem";
        certs->weak_key = d + "weak.key";
        certs->expired = d + "expired.pem";
        certs->expired_key = d + "expired.key";
        bool ok =
            make_key_and_cert(d + "ca.key", certs->ca,
                              {"-subj", "/CN=Brackle Test Authority", "-addext",
                               "basicConstraints=critical,CA:TRUE", "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"}) &&
            make_signed(certs->leaf_key, certs->leaf, "localhost", "DNS:localhost") &&
            make_signed(certs->leaf_ip_key, certs->leaf_ip, "127.0.0.1", "IP:127.0.0.1") &&
            make_signed(certs->expired_key, certs->expired, "localhost", "DNS:localhost", "-1") &&
            make_key_and_cert(certs->self_a_key, certs->self_a, {"-subj", "/CN=mud.example"}) &&
            make_key_and_cert(certs->self_b_key, certs->self_b, {"-subj", "/CN=mud.example"}) &&
            make_key_and_cert(certs->weak_key, certs->weak,
                              {"-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"},
                              {"rsa:1024"});
        certs->fingerprint_a = openssl_fingerprint(certs->self_a);
        certs->fingerprint_b = openssl_fingerprint(certs->self_b);
        certs->ok = ok && certs->fingerprint_a.size() == 95 && certs->fingerprint_b.size() == 95;
        // The roots file as a user might have put it together: a note, a
        // certificate whose body is damaged, a key, then the authority.
        // What does not parse is skipped, so the authority still counts.
        certs->roots = d + "roots.pem";
        std::string ca = read_file(certs->ca);
        std::string damaged = ca;
        size_t body = damaged.find('\n') + 1;
        if (body + 40 < damaged.size())
            damaged.replace(body + 20, 12, "!!!!????####");
        write_file(certs->roots, "Test roots for Brackle\n" + damaged +
                                     read_file(certs->self_a_key) + ca);
        // Read once, by the first TLS connection of the process.
        setenv("SSL_CERT_FILE", certs->roots.c_str(), 1);
    }
    void TearDown() override {
        delete certs;
        certs = nullptr;
    }
};

::testing::Environment *const certificate_environment =
    ::testing::AddGlobalTestEnvironment(new CertificateEnvironment);

// openssl s_server on 127.0.0.1 answering each line with its reverse;
// options are added to its command line (e.g. "-tls1_2"). Without "-rev" in
// reverse it sends what is typed to it and logs what it receives.
class OpenSslServer {
public:
    OpenSslServer(const std::string &cert, const std::string &key,
                  const std::vector<std::string> &options = {}, bool reverse = true) {
        log_ = dir_.path() + "server.log";
        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0",
                                         "-cert",   cert,       "-key",    key};
        if (reverse)
            argv.push_back("-rev");
        argv.insert(argv.end(), options.begin(), options.end());
        pid_ = start_program(argv, log_, &input_);
        // It announces "ACCEPT 127.0.0.1:PORT" once it listens.
        wait_until(
            [&] {
                std::string text = read_file(log_);
                size_t at = text.find("ACCEPT 127.0.0.1:");
                size_t end = text.find('\n', at);
                if (at == std::string::npos || end == std::string::npos)
                    return false;
                port_ = atoi(text.c_str() + at + strlen("ACCEPT 127.0.0.1:"));
                return true;
            },
            WAIT_MS);
    }
    ~OpenSslServer() { stop(); }
    // Ends the server at once: its connections close without close_notify.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }
    int port() const { return port_; }
    // Typed on the server's console: a line of text, or one of its commands
    // ("r" renegotiates, "K" updates the keys and asks the client to).
    // Waits until the server has read the line, so that two lines never
    // reach it in one read (where it would see only the first).
    void type(const std::string &line) {
        ASSERT_EQ(write(input_, line.data(), line.size()), (ssize_t)line.size());
        EXPECT_TRUE(wait_until(
            [&] {
                int unread = -1;
                return ioctl(input_, FIONREAD, &unread) == 0 && unread == 0;
            },
            WAIT_MS));
    }
    std::string log() const { return read_file(log_); }

private:
    TempDir dir_;
    std::string log_;
    int input_ = -1;
    pid_t pid_ = -1;
    int port_ = 0;
};

struct Question {
    std::string host;
    int port;
    std::string fingerprint;
    std::string reason;
};

// Answers as the certificate dialog would, and remembers what was asked.
std::mutex questions_mutex;
std::vector<Question> questions;
std::atomic<int> answer{0};

int trust_prompt(const char *host, int port, const char *fingerprint, const char *reason) {
    std::lock_guard<std::mutex> lock(questions_mutex);
    questions.push_back(Question{host, port, fingerprint, reason});
    return answer.load();
}

std::vector<Question> asked() {
    std::lock_guard<std::mutex> lock(questions_mutex);
    return questions;
}

class Tls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certs && certs->ok) << "could not make test certificates with openssl";
        net_init(config.path().c_str(), trust_prompt, record_wake);
        clear_done_records();
        std::lock_guard<std::mutex> lock(questions_mutex);
        questions.clear();
        answer = 0;
    }
    void TearDown() override {
        for (int h : opened)
            net_close(h);
    }
    // Opens a TLS connection and waits for its outcome: 1 open, 0 failed.
    int connect(const char *host, int port, int *handle) {
        static long user = 0;
        ++user;
        *handle = net_open(host, port, true, record_done, user);
        EXPECT_GE(*handle, 3);
        opened.push_back(*handle);
        return wait_for_done(user, WAIT_MS);
    }
    void close_handle(int h) {
        net_close(h);
        opened.erase(std::remove(opened.begin(), opened.end(), h), opened.end());
    }
    std::string known_hosts() { return read_file(config.path() + "known_hosts"); }

    TempDir config;
    std::vector<int> opened;
};

TEST_F(Tls, CertificateFromATrustedAuthorityConnectsWithoutAsking) {
    OpenSslServer server(certs->leaf, certs->leaf_key);
    ASSERT_GT(server.port(), 0);
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 1) << net_error(h);
    EXPECT_TRUE(asked().empty());
    EXPECT_FALSE(file_exists(config.path() + "known_hosts"));
    EXPECT_TRUE(net_is_tls(h));
    // TLS 1.3 when the server offers it, its suites named as the standard
    // does with '-' for '_'.
    EXPECT_EQ(std::string(net_tls_info(h)).rfind("TLSv1.3 TLS-AES-", 0), 0u) << net_tls_info(h);
    EXPECT_EQ(std::string(net_tls_info(h)).find('_'), std::string::npos) << net_tls_info(h);
    ASSERT_TRUE(write_all(h, "hello\n", WAIT_MS));
    EXPECT_EQ(read_from(h, 6, WAIT_MS), "olleh\n");
}

TEST_F(Tls, ServerThatSpeaksOnlyTls12StillConnects) {
    OpenSslServer server(certs->leaf, certs->leaf_key, {"-tls1_2"});
    ASSERT_GT(server.port(), 0);
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 1) << net_error(h);
    EXPECT_TRUE(asked().empty());
    EXPECT_EQ(std::string(net_tls_info(h)).rfind("TLSv1.2 TLS-ECDHE-ECDSA-WITH-", 0), 0u)
        << net_tls_info(h);
    ASSERT_TRUE(write_all(h, "twelve\n", WAIT_MS));
    EXPECT_EQ(read_from(h, 7, WAIT_MS), "evlewt\n");
}

TEST_F(Tls, ServerThatSpeaksOnlyTls13Connects) {
    OpenSslServer server(certs->leaf, certs->leaf_key, {"-tls1_3"});
    ASSERT_GT(server.port(), 0);
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 1) << net_error(h);
    EXPECT_EQ(std::string(net_tls_info(h)).rfind("TLSv1.3 TLS-", 0), 0u) << net_tls_info(h);
    ASSERT_TRUE(write_all(h, "thirteen\n", WAIT_MS));
    EXPECT_EQ(read_from(h, 9, WAIT_MS), "neetriht\n");
}

// TLS 1.0 and 1.1 are refused (RFC 8996), in words the user can act on.
TEST_F(Tls, ServerThatSpeaksOnlyTls11IsRefused) {
    // The server's own security level must come down to offer TLS 1.1 at all.
    OpenSslServer server(certs->leaf, certs->leaf_key,
                         {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    ASSERT_GT(server.port(), 0);
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 0);
    EXPECT_EQ(std::string(net_error(h)),
              "TLS handshake failed: the server offers no TLS version from 1.2 up");
    EXPECT_TRUE(asked().empty());
}

// Many servers just close the socket; that is the end of the stream, not an
// error.
TEST_F(Tls, ServerClosingWithoutCloseNotifyEndsTheStream) {
    OpenSslServer server(certs->leaf, certs->leaf_key);
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 1) << net_error(h);
    ASSERT_TRUE(write_all(h, "bye\n", WAIT_MS));
    EXPECT_EQ(read_from(h, 4, WAIT_MS), "eyb\n");
    server.stop();
    int end = -1;
    EXPECT_EQ(read_from(h, 1, WAIT_MS, &end), "");
    EXPECT_EQ(end, 0) << net_error(h);
}

// Writing into a connection the peer has dropped fails the connection; it
// raises no SIGPIPE (which would end this test program).
TEST_F(Tls, WritingAfterThePeerWentAwayFailsWithoutASignal) {
    OpenSslServer server(certs->leaf, certs->leaf_key);
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 1) << net_error(h);
    server.stop();
    const std::string block(16384, 'x');
    EXPECT_TRUE(wait_until(
        [&] {
            if (net_write(h, block.data(), (int)block.size()) < 0)
                return true;  // failed: nothing is taken any more
            return net_flush(h) == -2;
        },
        WAIT_MS));
    std::string error = net_error(h);
    EXPECT_EQ(error.rfind("TLS write failed: ", 0), 0u) << error;
    EXPECT_EQ(net_state(h), CONN_FAILED);
}

TEST_F(Tls, LargeTransfersGoThroughInChunks) {
    OpenSslServer server(certs->leaf, certs->leaf_key);
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 1) << net_error(h);
    std::string lines, expected;
    for (int i = 0; i < 3000; i++) {
        std::string line = "line " + std::to_string(i) + std::string(90, 'a' + i % 26);
        lines += line + "\n";
        expected += std::string(line.rbegin(), line.rend()) + "\n";
    }
    ASSERT_GT(lines.size(), 4u * 16384);
    std::string got;
    size_t sent = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        if (sent < lines.size()) {
            size_t n = std::min<size_t>(50000, lines.size() - sent);
            ASSERT_EQ(net_write(h, lines.data() + sent, (int)n), (int)n);
            sent += n;
        }
        ASSERT_EQ(net_flush(h), 0) << net_error(h);
        got += read_from(h, expected.size() - got.size(), 20);
    }
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// Poll cannot see bytes already decrypted, so a short read must leave them
// reported as pending until they are taken.
TEST_F(Tls, BytesLeftInTheSessionShowAsPending) {
    OpenSslServer server(certs->leaf, certs->leaf_key);
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 1) << net_error(h);
    EXPECT_FALSE(net_tls_pending(h));
    ASSERT_TRUE(write_all(h, "abcdefgh\n", WAIT_MS));
    char first = 0;
    ASSERT_TRUE(wait_until([&] { return net_read(h, &first, 1) == 1; }, WAIT_MS));
    EXPECT_EQ(first, 'h');
    EXPECT_TRUE(net_tls_pending(h));
    EXPECT_EQ(read_from(h, 8, WAIT_MS), "gfedcba\n");
    EXPECT_FALSE(net_tls_pending(h));
}

TEST_F(Tls, SelfSignedAsksFirstAndAlwaysPinsIt) {
    OpenSslServer server(certs->self_a, certs->self_a_key);
    answer = 2;
    int h;
    ASSERT_EQ(connect("127.0.0.1", server.port(), &h), 1) << net_error(h);
    std::vector<Question> q = asked();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].host, "127.0.0.1");
    EXPECT_EQ(q[0].port, server.port());
    EXPECT_EQ(q[0].fingerprint, certs->fingerprint_a);
    // One sentence a line: what is wrong with the certificate itself, then
    // that it names another host.
    EXPECT_EQ(q[0].reason,
              "The certificate is self-signed\nThe certificate is for another address");
    EXPECT_EQ(q[0].reason.find("CHANGED"), std::string::npos);
    EXPECT_NE(q[0].reason.back(), '\n');
    const std::string key = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(known_hosts(), key + " " + certs->fingerprint_a + "\n");
    close_handle(h);

    // Pinned: the same host and port connect silently.
    ASSERT_EQ(connect("127.0.0.1", server.port(), &h), 1) << net_error(h);
    EXPECT_EQ(asked().size(), 1u);
    ASSERT_TRUE(write_all(h, "abc\n", WAIT_MS));
    EXPECT_EQ(read_from(h, 4, WAIT_MS), "cba\n");
    close_handle(h);

    // Another spelling of the host is another key.
    answer = 0;
    EXPECT_EQ(connect("localhost", server.port(), &h), 0);
    EXPECT_EQ(asked().size(), 2u);
}

TEST_F(Tls, ConnectOnceDoesNotRemember) {
    OpenSslServer server(certs->self_a, certs->self_a_key);
    answer = 1;
    int h;
    ASSERT_EQ(connect("127.0.0.1", server.port(), &h), 1) << net_error(h);
    close_handle(h);
    ASSERT_EQ(connect("127.0.0.1", server.port(), &h), 1) << net_error(h);
    EXPECT_EQ(asked().size(), 2u);
    EXPECT_FALSE(file_exists(config.path() + "known_hosts"));
}

TEST_F(Tls, RefusingFailsWithTheReason) {
    OpenSslServer server(certs->self_a, certs->self_a_key);
    answer = 0;
    int h;
    ASSERT_EQ(connect("127.0.0.1", server.port(), &h), 0);
    std::vector<Question> q = asked();
    ASSERT_EQ(q.size(), 1u);
    std::string reason = q[0].reason;
    for (char &c : reason)
        if (c == '\n')
            c = ';';
    EXPECT_EQ(std::string(net_error(h)), "certificate not trusted (" + reason + ")");
    EXPECT_EQ(net_state(h), CONN_FAILED);
}

TEST_F(Tls, ChangedCertificateWarnsBeforeAsking) {
    OpenSslServer server(certs->self_a, certs->self_a_key);
    const std::string key = "127.0.0.1:" + std::to_string(server.port());
    write_file(config.path() + "known_hosts", key + " " + certs->fingerprint_b + "\n");
    answer = 0;
    int h;
    ASSERT_EQ(connect("127.0.0.1", server.port(), &h), 0);
    std::vector<Question> q = asked();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].reason.rfind(CHANGED, 0), 0u) << q[0].reason;
    EXPECT_GT(q[0].reason.size(), strlen(CHANGED));
    std::string error = net_error(h);
    EXPECT_EQ(error.rfind("certificate not trusted (THE CERTIFICATE HAS CHANGED since you "
                          "trusted it.;This could mean someone is intercepting the "
                          "connection.;",
                          0),
              0u)
        << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    // Refusing keeps the old pin.
    EXPECT_EQ(known_hosts(), key + " " + certs->fingerprint_b + "\n");

    answer = 2;
    ASSERT_EQ(connect("127.0.0.1", server.port(), &h), 1) << net_error(h);
    EXPECT_EQ(known_hosts(), key + " " + certs->fingerprint_a + "\n");
}

// A certificate the authority signed for a name, reached by address.
TEST_F(Tls, WrongAddressIsAskedAbout) {
    OpenSslServer server(certs->leaf, certs->leaf_key);
    answer = 0;
    int h;
    ASSERT_EQ(connect("127.0.0.1", server.port(), &h), 0);
    std::vector<Question> q = asked();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].reason, "The certificate is for another address");
    EXPECT_EQ(std::string(net_error(h)),
              "certificate not trusted (The certificate is for another address)");
}

// A certificate the authority signed for an address, reached by name.
TEST_F(Tls, WrongHostNameIsAskedAbout) {
    OpenSslServer server(certs->leaf_ip, certs->leaf_ip_key);
    answer = 0;
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 0);
    std::vector<Question> q = asked();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].reason, "The certificate is for another host name");
}

// An address given as the host is compared with the addresses the
// certificate names.
TEST_F(Tls, AuthoritySignedCertificateForAnAddressConnectsWithoutAsking) {
    OpenSslServer server(certs->leaf_ip, certs->leaf_ip_key);
    int h;
    ASSERT_EQ(connect("127.0.0.1", server.port(), &h), 1) << net_error(h);
    EXPECT_TRUE(asked().empty());
    ASSERT_TRUE(write_all(h, "abc\n", WAIT_MS));
    EXPECT_EQ(read_from(h, 4, WAIT_MS), "cba\n");
}

// The system's security level refuses a 1024-bit RSA key; that is one more
// reason to ask, not a failed handshake.
TEST_F(Tls, WeakKeyIsAskedAbout) {
    OpenSslServer server(certs->weak, certs->weak_key, {"-cipher", "DEFAULT:@SECLEVEL=0"});
    ASSERT_GT(server.port(), 0);
    answer = 1;
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 1) << net_error(h);
    std::vector<Question> q = asked();
    ASSERT_EQ(q.size(), 1u);
    // (The library's check stops short of finding it self-signed.)
    EXPECT_NE(q[0].reason.find("The certificate's key is too weak"), std::string::npos) << q[0].reason;
    ASSERT_TRUE(write_all(h, "weak\n", WAIT_MS));
    EXPECT_EQ(read_from(h, 5, WAIT_MS), "kaew\n");
}

TEST_F(Tls, ExpiredCertificateIsAskedAbout) {
    OpenSslServer server(certs->expired, certs->expired_key);
    answer = 0;
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 0);
    std::vector<Question> q = asked();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].reason, "The certificate has expired");
    EXPECT_EQ(std::string(net_error(h)), "certificate not trusted (The certificate has expired)");
}

// A TLS 1.2 server that asks to shake hands again is refused: a second
// handshake could bring a certificate nobody decided to trust. The refusal
// is a warning the server reads with the next line sent to it; it then ends
// the connection, which ends reading. Nothing is asked.
TEST_F(Tls, RenegotiationIsRefused) {
    OpenSslServer server(certs->leaf, certs->leaf_key, {"-tls1_2"}, false);
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 1) << net_error(h);
    server.type("r\n");
    server.type("after\n");
    EXPECT_EQ(read_from(h, 6, WAIT_MS), "after\n");  // the request came before it
    ASSERT_TRUE(write_all(h, "ping\n", WAIT_MS));
    int end = -1;
    EXPECT_EQ(read_from(h, 1, WAIT_MS, &end), "");
    EXPECT_TRUE(end == 0 || end == -2) << end;
    EXPECT_EQ(server.log().find("ping"), std::string::npos) << server.log();
    EXPECT_TRUE(asked().empty());
}

// A TLS 1.3 key update the server asks the client to answer: the read that
// meets it must write, and the session goes on both ways with new keys.
TEST_F(Tls, KeyUpdateAskedByTheServerKeepsTheSessionGoing) {
    OpenSslServer server(certs->leaf, certs->leaf_key, {"-tls1_3"}, false);
    int h;
    ASSERT_EQ(connect("localhost", server.port(), &h), 1) << net_error(h);
    server.type("K\n");
    server.type("after the update\n");
    EXPECT_EQ(read_from(h, 17, WAIT_MS), "after the update\n") << server.log();
    ASSERT_TRUE(write_all(h, "and back\n", WAIT_MS));
    EXPECT_TRUE(wait_until([&] { return server.log().find("and back\n") != std::string::npos; },
                           WAIT_MS))
        << server.log();
    EXPECT_EQ(net_state(h), CONN_OPEN);
}

// The server reads the client's first message and closes.
TEST_F(Tls, ServerThatCutsTheHandshakeFailsIt) {
    TestServer server([](TestServer &s, int fd) {
        if (s.wait_readable(fd, WAIT_MS)) {
            char hello[4096];
            (void)!recv(fd, hello, sizeof hello, 0);
        }
    });
    int h;
    ASSERT_EQ(connect("127.0.0.1", server.port(), &h), 0);
    EXPECT_EQ(std::string(net_error(h)), "TLS handshake failed: the server closed the connection");
    EXPECT_TRUE(asked().empty());
}

TEST_F(Tls, PlainServerFailsTheHandshake) {
    TestServer server([](TestServer &s, int fd) {
        s.send_all(fd, "Welcome to the game!\r\nBy what name do you wish to be known? ");
        TestServer::hold_silent(s, fd);
    });
    int h;
    ASSERT_EQ(connect("127.0.0.1", server.port(), &h), 0);
    std::string error = net_error(h);
    EXPECT_EQ(error.rfind("TLS handshake failed: ", 0), 0u) << error;
    EXPECT_GT(error.size(), strlen("TLS handshake failed: "));
    EXPECT_TRUE(asked().empty());
}

TEST_F(Tls, ClosingDuringTheHandshakeEndsItWithoutAnEvent) {
    TestServer server(TestServer::hold_silent);
    int h = net_open("127.0.0.1", server.port(), true, record_done, 77);
    ASSERT_GE(h, 3);
    ASSERT_TRUE(wait_until([&] { return server.accepted() == 1; }, WAIT_MS));
    net_close(h);
    EXPECT_EQ(net_state(h), CONN_CLOSED);
    // The worker notices within its 200 ms check and closes the socket.
    EXPECT_TRUE(wait_until([&] { return server.peer_closed(); }, 3000));
    pump_for(100);
    EXPECT_TRUE(done_records().empty());
}

// The session calls directly, with deadlines short enough for a test.
class TlsSessionDirect : public ::testing::Test {
protected:
    int connect_to(int port) {
        std::vector<NetAddress> list;
        std::string error;
        EXPECT_TRUE(resolve_host("127.0.0.1", port, &list, &error));
        int fd = connect_any(list, "127.0.0.1", 5000, nullptr, &error);
        EXPECT_GE(fd, 0) << error;
        return fd;
    }
    TempDir config;
};

TEST_F(TlsSessionDirect, SilentServerTimesOutTheHandshake) {
    ASSERT_TRUE(certs && certs->ok);
    TestServer server(TestServer::hold_silent);
    int fd = connect_to(server.port());
    std::atomic<uint8_t> cancelled{0};
    std::string error;
    TlsSession *s = tls_client_open(fd, "127.0.0.1", server.port(), 300, config.path(),
                                    trust_prompt, &cancelled, &error);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(error, "TLS handshake timed out");
    close(fd);
}

TEST_F(TlsSessionDirect, CancelledHandshakeStops) {
    ASSERT_TRUE(certs && certs->ok);
    TestServer server(TestServer::hold_silent);
    int fd = connect_to(server.port());
    std::atomic<uint8_t> cancelled{0};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancelled = 1;
    });
    std::string error;
    auto start = std::chrono::steady_clock::now();
    TlsSession *s = tls_client_open(fd, "127.0.0.1", server.port(), 30000, config.path(),
                                    trust_prompt, &cancelled, &error);
    canceller.join();
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(error, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    close(fd);
}

TEST(TlsFingerprint, IsUpperCaseHexJoinedByColons) {
    // SHA-256 of the empty input.
    EXPECT_EQ(tls_fingerprint(nullptr, 0),
              "E3:B0:C4:42:98:FC:1C:14:9A:FB:F4:C8:99:6F:B9:24:"
              "27:AE:41:E4:64:9B:93:4C:A4:95:99:1B:78:52:B8:55");
}

}  // namespace
