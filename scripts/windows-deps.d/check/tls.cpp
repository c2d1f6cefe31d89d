// The tests' HTTPS stand-ins link OpenSSL from its own prefix: a TLS server context must come up.
// The program itself never links it (libraries.cpp carries the program's libraries).
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstdio>

int main() {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    std::printf("%s %s, a TLS server context\n", context ? "ok  " : "FAIL",
                OpenSSL_version(OPENSSL_VERSION));
    SSL_CTX_free(context);
    return context ? 0 : 1;
}
