#pragma once
// A certificate for 127.0.0.1 made in memory, for the loopback TLS servers of tests and benches:
// only an agent given its PEM (HttpAgentOptions::extra_ca_pem) trusts it.

#include <openssl/ssl.h>

#include <string>

namespace kv::fake {

class SelfSignedTls {
 public:
  // Throws std::runtime_error when OpenSSL refuses a step.
  SelfSignedTls();
  ~SelfSignedTls();
  SelfSignedTls(const SelfSignedTls&) = delete;
  SelfSignedTls& operator=(const SelfSignedTls&) = delete;

  // The certificate, PEM: the root a client must be told to trust.
  const std::string& cert_pem() const { return cert_pem_; }
  // A TLS server context presenting the certificate; owned here.
  SSL_CTX* server_context() const { return ctx_; }

 private:
  std::string cert_pem_;
  SSL_CTX* ctx_ = nullptr;
};

}  // namespace kv::fake
