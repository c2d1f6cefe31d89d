/*
 * Serves registered routes over HTTPS on loopback, with certificates from an authority created for
 * the test. The authority signs itself, writes its certificate to a file clients can be told to
 * trust, and issues a fresh server certificate to each HttpsTestServer. The server runs one thread
 * with an asio loop: accept_loop() starts a serve() coroutine per connection, which reads one
 * request, lets answer_for() record it and pick a route, and writes the reply. The test thread
 * shares only the routes and the records with that loop, both under Impl's mutex.
 */
#include "support/https_server.hpp"

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/formats/text.hpp"

namespace panelora::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// The free function is a template argument, so the deleter has no state and the smart pointers
// below stay as small as raw ones.
template <auto Free>
struct OpenSslFree {
    template <typename T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION_free>>;
using MemoryBio = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;

// Turns OpenSSL's return values into exceptions; the owning pointers of the callers release what
// was built so far.
void require(bool done, const char* what) {
    if (!done) {
        throw std::runtime_error(std::string("test certificate: ") + what + " failed");
    }
}

PrivateKey new_key() {
    // The curve has to match signature_halves_are_full(), which expects halves of 32 bytes.
    PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    require(key != nullptr, "key generation");
    return key;
}

// Whether both halves of the certificate's ECDSA signature fill the curve's 32 bytes. Windows'
// chain check under Wine lays r and s side by side at their encoded lengths, so a signature with a
// shorter half (about one in 128) is reported invalid there.
bool signature_halves_are_full(const X509* certificate) {
    // Borrowed from the certificate and not freed here, unlike `halves`, which d2i_ECDSA_SIG
    // allocates. That call also advances `encoded`, which is why it gets a pointer of its own.
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, certificate);
    const unsigned char* encoded = ASN1_STRING_get0_data(signature);
    ECDSA_SIG* halves = d2i_ECDSA_SIG(nullptr, &encoded, ASN1_STRING_length(signature));
    require(halves != nullptr, "reading the signature");
    // BN_num_bytes ignores leading zeros: a half whose top byte is 0 counts as 31 bytes or fewer
    // and fails the test.
    const bool full = BN_num_bytes(ECDSA_SIG_get0_r(halves)) == 32 &&
                      BN_num_bytes(ECDSA_SIG_get0_s(halves)) == 32;
    ECDSA_SIG_free(halves);
    return full;
}

// `value` uses the syntax of OpenSSL's configuration files, and `context` supplies the
// certificates that values such as "hash" and "keyid" refer to. X509_add_ext stores a copy, so the
// local extension is still freed here.
void add_extension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    require(extension != nullptr, "extension");
    require(X509_add_ext(certificate, extension.get(), -1) == 1, "adding an extension");
}

// A certificate for `key` named `common_name`, signed by `issuer` (itself when null). Valid from
// an hour ago for a day, so clocks a little apart do not matter.
Certificate new_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                            EVP_PKEY* issuer_key, bool authority) {
    Certificate certificate(X509_new());
    require(certificate != nullptr, "X509_new");
    X509* cert = certificate.get();
    std::random_device entropy;
    require(X509_set_version(cert, X509_VERSION_3) == 1, "version");
    // The shift leaves 31 random bits, which stay positive even where long has 32 bits, as on
    // Windows.
    require(ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(entropy() >> 1)) == 1,
            "serial");
    require(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "not before");
    require(X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600) != nullptr, "not after");
    require(X509_set_pubkey(cert, key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert);
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                       -1, -1, 0) == 1,
            "subject");
    // Without an issuer the certificate names itself, so the subject has to be filled in before
    // this step.
    require(
        X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
        "issuer");

    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    // A hash of the public key, which therefore has to be set already. The authority gets this
    // identifier too, and the server certificates' "keyid:always" below copies it from there; it
    // would fail with an issuer that had none.
    add_extension(cert, context, NID_subject_key_identifier, "hash");
    if (authority) {
        add_extension(cert, context, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert, context, NID_authority_key_identifier, "keyid:always");
        add_extension(cert, context, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, context, NID_key_usage, "critical,digitalSignature");
        add_extension(cert, context, NID_ext_key_usage, "serverAuth");
        // The address as a DNS name too: Schannel's check in libcurl (the Windows build's TLS)
        // compares a host with the certificate's DNS names only, an address included.
        add_extension(cert, context, NID_subject_alt_name,
                      "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1");
    }
    // Each signing draws a new nonce: signed again until the signature reads the same everywhere.
    do {
        // The signature covers all the fields and extensions above, so signing comes last.
        // X509_sign returns the signature's size, hence the comparison with 0 rather than 1.
        require(X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
                "signing");
    } while (!signature_halves_are_full(cert));
    return certificate;
}

template <typename Write>
std::string to_pem(Write write) {
    const MemoryBio bio(BIO_new(BIO_s_mem()));
    require(bio != nullptr && write(bio.get()) == 1, "PEM encoding");
    char* data = nullptr;
    // `data` points into the BIO's own memory, so the text is copied into the string before the
    // BIO is freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificate_pem(X509* certificate) {
    return to_pem([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

std::string key_pem(EVP_PKEY* key) {
    return to_pem([key](BIO* bio) {
        // No cipher and no passphrase: the key is written unencrypted, and the server can load it
        // without a prompt.
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

// Makes an awaited operation return its error code as the first element of a tuple instead of
// throwing, so serve() can end or carry on as each step requires.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Kept for the authority's lifetime, since every issued certificate needs both: the key to sign,
// the certificate for the issuer's name and key identifier.
struct TestCertificateAuthority::Keys {
    PrivateKey key;
    Certificate certificate;
};

TestCertificateAuthority::TestCertificateAuthority() : _keys(std::make_unique<Keys>()) {
    _keys->key = new_key();
    // A name of its own for every authority: Windows' chain engine looks issuers up by name, and
    // an earlier authority of the same name must never stand in for this one.
    std::random_device entropy;
    _keys->certificate = new_certificate(
        _keys->key.get(), "Panelora Test CA " + std::to_string(entropy()), nullptr, nullptr, true);
    _bundle_path = _dir / "ca.pem";
    // Only the certificate goes to disk; the authority's key stays in memory.
    write_file(_bundle_path, certificate_pem(_keys->certificate.get()));
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

// Every call makes a new key pair. The result is plain PEM text, so it does not depend on the
// authority's lifetime.
PemCredentials TestCertificateAuthority::issue_server_certificate() const {
    const PrivateKey key = new_key();
    const Certificate certificate =
        new_certificate(key.get(), "localhost", _keys->certificate.get(), _keys->key.get(), false);
    return {certificate_pem(certificate.get()), key_pem(key.get())};
}

HttpRoute HttpRoute::reply(int status, std::string body) {
    HttpRoute route;
    route.status = status;
    route.body = std::move(body);
    return route;
}

HttpRoute HttpRoute::redirect(int status, std::string location) {
    HttpRoute route;
    route.status = status;
    route.location = std::move(location);
    return route;
}

// The modifiers work on temporaries only and hand the route on by move, so they chain:
// HttpRoute::reply(200, "text").of_type("text/plain").in_chunks().
HttpRoute HttpRoute::of_type(std::string type) && {
    content_type = std::move(type);
    return std::move(*this);
}

HttpRoute HttpRoute::after(std::chrono::milliseconds wait) && {
    delay = wait;
    return std::move(*this);
}

HttpRoute HttpRoute::in_chunks() && {
    chunked = true;
    return std::move(*this);
}

HttpRoute HttpRoute::pausing_after(std::size_t bytes, std::chrono::milliseconds wait) && {
    // Limited to the body's size, which keeps the later substr() calls in range. With a body of 10
    // bytes, 50 becomes 10: everything is sent, then the pause follows with nothing after it. The
    // body has to be set before this call.
    pause_at = std::min(bytes, body.size());
    pause = wait;
    return std::move(*this);
}

// The port is written before the thread starts and never changes, so it is read without the mutex.
struct HttpsTestServer::Impl {
    // Declared first so that it outlives the connections the loop still holds when it ends.
    asio::ssl::context tls{asio::ssl::context::tls_server};
    asio::io_context context;
    tcp::acceptor acceptor{context};
    std::thread thread;
    std::uint16_t port = 0;

    // The test thread registers routes and reads requests while the loop serves.
    mutable std::mutex mutex;
    std::map<std::string, HttpRoute> routes;
    std::vector<RecordedRequest> requests;

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(tcp::socket socket);
    HttpRoute answer_for(const http::request<http::string_body>& request);
};

HttpRoute HttpsTestServer::Impl::answer_for(const http::request<http::string_body>& request) {
    RecordedRequest record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    for (const auto& field : request) {
        // Names are stored in lower case, so tests look them up that way; of a header sent twice,
        // the last value remains.
        record.headers[core::to_lower(field.name_string())] = std::string(field.value());
    }
    record.body = request.body();
    // Routes match without the query: "/list?page=2" finds "/list", while the record keeps the
    // full target. Without a '?' find() returns npos and substr() takes everything.
    const std::string path = record.target.substr(0, record.target.find('?'));

    const std::lock_guard lock(mutex);
    // Recorded before any delay and even when no route matches, so a test can see a request whose
    // reply is still pending. The route is returned as a copy, which lets the test replace it
    // meanwhile.
    requests.push_back(std::move(record));
    const auto found = routes.find(path);
    if (found == routes.end()) {
        return HttpRoute::reply(404, "not found");
    }
    return found->second;
}

asio::awaitable<void> HttpsTestServer::Impl::accept_loop() {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(as_result);
        if (!acceptor.is_open()) {
            co_return;
        }
        // A failed accept is skipped and the loop goes on. The empty handler swallows whatever
        // escapes serve(); rethrown, it would leave run() and end the whole program.
        if (!error) {
            asio::co_spawn(context, serve(std::move(socket)), [](const std::exception_ptr&) {});
        }
    }
}

asio::awaitable<void> HttpsTestServer::Impl::serve(tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
    // This deadline is not renewed by each operation: it runs on through the handshake, the
    // request and the route's delay until it is set again.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    // A client that does not trust the certificate gives up here.
    const auto [handshake_error] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, as_result);
    if (handshake_error) {
        co_return;
    }
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Beast's default limit for request bodies is 1 MB, which a larger upload would exceed; here
    // it is 64 MiB.
    parser.body_limit(64 * 1024 * 1024);
    const auto [read_error, read_size] =
        co_await http::async_read(stream, buffer, parser, as_result);
    // Incomplete or oversized requests end here without a reply and never appear in requests().
    if (read_error) {
        co_return;
    }
    const http::request<http::string_body> request = parser.release();
    const HttpRoute route = answer_for(request);

    if (route.delay.count() > 0) {
        // Waiting on a timer suspends this coroutine alone; other connections are served in the
        // meantime.
        asio::steady_timer timer(context, route.delay);
        co_await timer.async_wait(as_result);
    }
    http::response<http::string_body> response(static_cast<http::status>(route.status),
                                               request.version());
    response.set(http::field::content_type, route.content_type);
    if (!route.location.empty()) {
        response.set(http::field::location, route.location);
    }
    // serve() handles one request per connection, so the client is told not to send another.
    response.keep_alive(false);
    response.body() = route.body;
    if (route.chunked) {
        response.chunked(true);
    } else {
        // Computes Content-Length from the body, which therefore has to be assigned first.
        response.prepare_payload();
    }
    // Tests whether a pause was asked for, not its position: at 0 the header goes out alone and
    // the whole body follows the pause. With 10 bytes and a pause at 4, the parts are 4 and 6
    // bytes.
    if (route.pause_at) {
        // The header and the first part, the pause, then the rest of the announced body.
        response.body().clear();
        http::response_serializer<http::string_body> head(response);
        co_await http::async_write_header(stream, head, as_result);
        const std::string_view body = route.body;
        co_await asio::async_write(stream, asio::buffer(body.substr(0, *route.pause_at)),
                                   as_result);
        // The pause may outlast the running deadline, so that is lifted and a fresh one set for
        // the rest.
        beast::get_lowest_layer(stream).expires_never();
        asio::steady_timer timer(context, route.pause);
        co_await timer.async_wait(as_result);
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
        co_await asio::async_write(stream, asio::buffer(body.substr(*route.pause_at)), as_result);
    } else {
        co_await http::async_write(stream, response, as_result);
    }
    // A client that never answers the TLS shutdown would otherwise keep the coroutine waiting; the
    // result does not matter by now.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(as_result);
}

HttpsTestServer::HttpsTestServer(const TestCertificateAuthority& signer)
    : _impl(std::make_unique<Impl>()) {
    const PemCredentials credentials = signer.issue_server_certificate();
    _impl->tls.use_certificate_chain(asio::buffer(credentials.certificate));
    _impl->tls.use_private_key(asio::buffer(credentials.private_key), asio::ssl::context::pem);

    // Port 0 lets the system choose a free port, which is read back after binding.
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    _impl->acceptor.open(endpoint.protocol());
    _impl->acceptor.bind(endpoint);
    _impl->acceptor.listen();
    _impl->port = _impl->acceptor.local_endpoint().port();
    // Spawned before run(), which would return at once if the context had no work. The socket
    // already listens, so clients can connect as soon as the constructor returns.
    asio::co_spawn(_impl->context, _impl->accept_loop(), [](const std::exception_ptr&) {});
    _impl->thread = std::thread([impl = _impl.get()] { impl->context.run(); });
}

HttpsTestServer::~HttpsTestServer() {
    // Unfinished connections are dropped with the loop.
    _impl->context.stop();
    // Impl may be destroyed only after the thread has left run(), since the thread uses it through
    // a raw pointer.
    _impl->thread.join();
}

std::uint16_t HttpsTestServer::port() const {
    return _impl->port;
}

std::string HttpsTestServer::url(std::string_view path_and_query) const {
    // The address is one the issued certificate lists, so host name checks pass. The argument has
    // to begin with "/".
    return "https://127.0.0.1:" + std::to_string(_impl->port) + std::string(path_and_query);
}

void HttpsTestServer::route(const std::string& path, HttpRoute route) {
    const std::lock_guard lock(_impl->mutex);
    // Replaces an earlier route of the same path; requests already answered by answer_for() keep
    // their copy.
    _impl->routes[path] = std::move(route);
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
    const std::lock_guard lock(_impl->mutex);
    // A copy, so the caller can go through it while the loop records more.
    return _impl->requests;
}

}  // namespace panelora::test
