#include "web/ServerCertificate.h"

#include <gnutls/x509.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/Error.h"
#include "core/HexText.h"

namespace velloran::web {

namespace {

// A chain longer than this is not a web server's.
constexpr unsigned kMaxChain = 16;

std::string ReadPemFile(const std::string& path, const char* what) {
  if (path.empty()) {
    throw Error(std::string("No ") + what + " file given");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw Error(std::string("Cannot read the ") + what + " file " + path + ": " +
                std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    throw Error(std::string("Cannot read the ") + what + " file " + path);
  }
  return text.str();
}

gnutls_datum_t Datum(const std::string& text) {
  return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                        static_cast<unsigned int>(text.size())};
}

}  // namespace

struct TServerCertificate::Loaded {
  gnutls_pcert_st chain[kMaxChain]{};
  unsigned int length = 0;
  gnutls_privkey_t key = nullptr;
  std::string description;
  std::string serial;
  gnutls_datum_t ticketKey{};

  ~Loaded() {
    if (ticketKey.data != nullptr) {
      gnutls_memset(ticketKey.data, 0, ticketKey.size);
      gnutls_free(ticketKey.data);
    }
    for (unsigned i = 0; i < length; ++i) {
      gnutls_pcert_deinit(&chain[i]);
    }
    if (key != nullptr) {
      gnutls_privkey_deinit(key);
    }
  }
};

namespace {

// Subject, serial and end of validity of the server's own certificate (the chain's first).
void Describe(const std::string& certificateText, TServerCertificate::Loaded& loaded) {
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) != GNUTLS_E_SUCCESS) {
    return;
  }
  const gnutls_datum_t data = Datum(certificateText);
  if (gnutls_x509_crt_import(crt, &data, GNUTLS_X509_FMT_PEM) == GNUTLS_E_SUCCESS) {
    unsigned char serial[64];
    size_t serialSize = sizeof serial;
    if (gnutls_x509_crt_get_serial(crt, serial, &serialSize) == GNUTLS_E_SUCCESS) {
      // The number's DER bytes begin with a zero byte where its top bit is set; the number
      // is written without it, as openssl and browsers show it.
      size_t skip = 0;
      while (skip + 1 < serialSize && serial[skip] == 0) {
        ++skip;
      }
      loaded.serial = HexText(serial + skip, serialSize - skip, HexCase::kUpper);
    }
    gnutls_datum_t dn{};
    std::string subject;
    if (gnutls_x509_crt_get_dn3(crt, &dn, 0) == GNUTLS_E_SUCCESS) {
      subject.assign(reinterpret_cast<const char*>(dn.data), dn.size);
      gnutls_free(dn.data);
    }
    const time_t until = gnutls_x509_crt_get_expiration_time(crt);
    char untilText[32] = "?";
    std::tm utc{};
    if (until != static_cast<time_t>(-1) && ::gmtime_r(&until, &utc) != nullptr) {
      std::strftime(untilText, sizeof untilText, "%Y-%m-%d %H:%M:%S UTC", &utc);
    }
    loaded.description = "subject " + subject + ", serial " + loaded.serial + ", valid until " +
                         untilText + (until < std::time(nullptr) ? " (expired)" : "");
  }
  gnutls_x509_crt_deinit(crt);
}

std::unique_ptr<TServerCertificate::Loaded> Load(const std::string& certificateFile,
                                                 const std::string& keyFile) {
  const std::string certificateText = ReadPemFile(certificateFile, "certificate");
  const std::string keyText = ReadPemFile(keyFile, "key");
  const gnutls_datum_t certificateData = Datum(certificateText);
  const gnutls_datum_t keyData = Datum(keyText);

  // The library checks that the key belongs to the certificate while it takes the pair in.
  gnutls_certificate_credentials_t check = nullptr;
  if (gnutls_certificate_allocate_credentials(&check) != GNUTLS_E_SUCCESS) {
    throw Error("Cannot check the certificate: out of memory");
  }
  const int pair = gnutls_certificate_set_x509_key_mem2(check, &certificateData, &keyData,
                                                        GNUTLS_X509_FMT_PEM, nullptr, 0);
  gnutls_certificate_free_credentials(check);
  if (pair < 0) {
    throw Error("Certificate " + certificateFile + " with key " + keyFile + ": " +
                gnutls_strerror(pair));
  }

  auto loaded = std::make_unique<TServerCertificate::Loaded>();
  unsigned int length = kMaxChain;
  const int chain = gnutls_pcert_list_import_x509_raw(loaded->chain, &length, &certificateData,
                                                      GNUTLS_X509_FMT_PEM, 0);
  if (chain < 0) {
    throw Error("Certificate file " + certificateFile + ": " + gnutls_strerror(chain));
  }
  loaded->length = length;
  if (gnutls_privkey_init(&loaded->key) != GNUTLS_E_SUCCESS) {
    loaded->key = nullptr;
    throw Error("Cannot read the key: out of memory");
  }
  const int key =
      gnutls_privkey_import_x509_raw(loaded->key, &keyData, GNUTLS_X509_FMT_PEM, nullptr, 0);
  if (key < 0) {
    throw Error("Key file " + keyFile + ": " + gnutls_strerror(key));
  }
  const int ticket = gnutls_session_ticket_key_generate(&loaded->ticketKey);
  if (ticket < 0) {
    loaded->ticketKey = gnutls_datum_t{};
    throw Error(std::string("Cannot make the session ticket key: ") + gnutls_strerror(ticket));
  }
  Describe(certificateText, *loaded);
  return loaded;
}

}  // namespace

TServerCertificate::TServerCertificate(std::string certificateFile, std::string keyFile)
    : certificateFile_(std::move(certificateFile)), keyFile_(std::move(keyFile)) {
  Reload();
}

TServerCertificate::~TServerCertificate() = default;

void TServerCertificate::Reload() {
  loaded_.push_back(Load(certificateFile_, keyFile_));
  current_.store(loaded_.back().get(), std::memory_order_release);
}

std::string TServerCertificate::Description() const {
  return current_.load(std::memory_order_acquire)->description;
}

std::string TServerCertificate::Serial() const {
  return current_.load(std::memory_order_acquire)->serial;
}

const gnutls_datum_t* TServerCertificate::TicketKey() const {
  return &current_.load(std::memory_order_acquire)->ticketKey;
}

void TServerCertificate::ForHandshake(gnutls_pcert_st** chain, unsigned int* length,
                                      gnutls_privkey_t* key) const {
  const Loaded* loaded = current_.load(std::memory_order_acquire);
  *chain = const_cast<gnutls_pcert_st*>(loaded->chain);
  *length = loaded->length;
  *key = loaded->key;
}

}  // namespace velloran::web
