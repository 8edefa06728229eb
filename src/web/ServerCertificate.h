#pragma once
// TServerCertificate: the web server's certificate and private key for HTTPS, read from PEM
// files (the certificate file may hold the chain after the server's own certificate; the key
// may be PKCS#8 or the older RSA/EC forms, unencrypted). Reload reads both files again, so a
// renewed certificate (certbot, an internal CA) is served from the next connection on without
// a restart of the server; connections already open keep the one they began with.
// A file that cannot be read, holds no certificate or key, or a key that does not belong to the
// certificate raises velloran::Error naming the file and the reason; a failed Reload keeps the
// certificate in use.
//
// Thread contract: construction, Reload and Description on the owning thread (the main
// thread, which reloads on SIGHUP or a restart of the server); ForHandshake from any thread
// (the server's event threads, in the TLS handshake), without a lock: every certificate read
// stays in memory until the object is destroyed, which happens after the server stopped.
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace velloran::web {

class TServerCertificate {
 public:
  TServerCertificate(std::string certificateFile, std::string keyFile);
  ~TServerCertificate();
  TServerCertificate(const TServerCertificate&) = delete;
  TServerCertificate& operator=(const TServerCertificate&) = delete;

  void Reload();

  // "subject CN=rec.station, serial 5F3A..., valid until 2027-12-16 12:00:00 UTC", of the
  // certificate in use.
  std::string Description() const;
  // The serial number in use, upper-case hexadecimal.
  std::string Serial() const;

  // The chain and key in use, for the library's certificate callback.
  void ForHandshake(gnutls_pcert_st** chain, unsigned int* length, gnutls_privkey_t* key) const;
  // The key that seals the session tickets of the certificate in use: a client that comes
  // back (a browser loading the next file of a page, a script's next request) resumes its
  // session instead of a whole handshake. Made afresh with each certificate read, so after a
  // reload every client makes a whole handshake and meets the new certificate.
  const gnutls_datum_t* TicketKey() const;

  const std::string& CertificateFile() const { return certificateFile_; }
  const std::string& KeyFile() const { return keyFile_; }

  struct Loaded;

 private:
  std::string certificateFile_;
  std::string keyFile_;
  std::vector<std::unique_ptr<Loaded>> loaded_;  // every one read, the last in use
  std::atomic<const Loaded*> current_{nullptr};
};

}  // namespace velloran::web
