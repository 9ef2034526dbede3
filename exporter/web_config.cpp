/*
 * Reads the exporter toolkit's YAML web configuration into a WebConfig, turning every problem into
 * a ConfigError that load_web_config() reports as text prefixed with the path. read_config()
 * checks the top-level keys, then read_tls() reads the named PEM files relative to the
 * configuration's folder, builds a GnuTLS priority string from versions, suites and curves, and
 * loads it all into GnuTLS once. read_http() checks extra headers, and each user needs a bcrypt
 * hash. Every file read is recorded so files_signature() can notice a change. check_password()
 * runs crypt on each check, against a decoy hash for unknown users.
 */
#include "web_config.h"

#include <crypt.h>
#include <gnutls/gnutls.h>
#include <strings.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <yaml-cpp/yaml.h>

namespace probix::exporter {

namespace {

// A bcrypt hash of a random password; an unknown user is checked against it, so that the time
// a check takes does not tell which users exist.
constexpr const char* kDecoyHash = "$2b$10$a0rrKISbK4Y8hcDFH7z6B.6Kwkr7NZCTtctP10Vkcyb4eHW/zVpgu";

// Keys are the toolkit's client_auth_type names, matched exactly and case-sensitively.
const std::map<std::string_view, ClientAuth> kClientAuthTypes = {
    {"NoClientCert", ClientAuth::kNone},
    {"RequestClientCert", ClientAuth::kRequest},
    {"RequireAnyClientCert", ClientAuth::kRequireAny},
    {"VerifyClientCertIfGiven", ClientAuth::kVerifyIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::kRequire},
};

// The toolkit's version names, in order, with GnuTLS's.
constexpr std::pair<std::string_view, const char*> kVersions[] = {{"TLS10", "VERS-TLS1.0"},
                                                                  {"TLS11", "VERS-TLS1.1"},
                                                                  {"TLS12", "VERS-TLS1.2"},
                                                                  {"TLS13", "VERS-TLS1.3"}};

// Go's names of the cipher suites the toolkit takes, as GnuTLS's key exchange, cipher and MAC.
struct Suite {
  std::string_view name;
  const char* kx;
  const char* cipher;
  // "AEAD" for the GCM and ChaCha20 suites, which have no separate MAC.
  const char* mac;
};
// Several names map to the same triple, e.g. both ChaCha20 names for each key exchange.
constexpr Suite kSuites[] = {
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "RSA", "AES-128-CBC", "SHA1"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "RSA", "AES-256-CBC", "SHA1"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "RSA", "AES-128-GCM", "AEAD"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "RSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA", "AES-128-CBC", "SHA1"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA", "AES-256-CBC", "SHA1"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA", "AES-128-CBC", "SHA1"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA", "AES-256-CBC", "SHA1"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA", "AES-128-GCM", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA", "AES-128-GCM", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA", "AES-256-GCM", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD"},
};

// curve_preferences names, each with its GnuTLS group name.
constexpr std::pair<std::string_view, const char*> kCurves[] = {{"CurveP256", "GROUP-SECP256R1"},
                                                                {"CurveP384", "GROUP-SECP384R1"},
                                                                {"CurveP521", "GROUP-SECP521R1"},
                                                                {"X25519", "GROUP-X25519"}};

// Thrown only within this file and caught in load_web_config(), which prefixes the path.
struct ConfigError {
  std::string text;
};

// Only the 60-character form with a $2a$, $2b$ or $2y$ prefix passes; other crypt schemes are
// refused.
bool is_bcrypt(const std::string& hash) {
  return hash.size() == 60 &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

// Reads the whole file as bytes; an empty file is also refused, since inserting no characters sets
// failbit on `text`.
std::string read_file(const std::filesystem::path& path, const char* field) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) {
    throw ConfigError{std::string(field) + ": cannot read " + path.string()};
  }
  return text.str();
}

// Any key outside `known` fails, so a misspelt setting stops the load rather than being ignored.
void check_keys(const YAML::Node& map, const char* where, std::set<std::string_view> known) {
  if (!map.IsMap()) throw ConfigError{std::string(where) + ": expected a mapping"};
  for (const auto& entry : map) {
    std::string key = entry.first.as<std::string>();
    if (!known.contains(key)) {
      throw ConfigError{std::string(where) + ": " + key + " is not a setting this exporter has"};
    }
  }
}

// A missing key gives empty text, which callers take as not set; any value that is not a scalar is
// refused.
std::string text_of(const YAML::Node& map, const char* key) {
  const YAML::Node node = map[key];
  if (!node) return {};
  if (!node.IsScalar()) throw ConfigError{std::string(key) + ": expected a text"};
  return node.as<std::string>();
}

// Loads the PEM texts into GnuTLS once, as the server will, so that a bad file is found now.
void check_credentials(const TlsSettings& tls) {
  // `owner` frees the credentials on every exit, the throws included.
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_certificate_allocate_credentials(&credentials);
  std::unique_ptr<gnutls_certificate_credentials_st, void (*)(gnutls_certificate_credentials_t)>
      owner(credentials, gnutls_certificate_free_credentials);
  // The datum points into the string without copying, so the strings must outlive these calls, as
  // tls does here.
  auto datum = [](const std::string& text) {
    return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                          static_cast<unsigned>(text.size())};
  };
  gnutls_datum_t certificate = datum(tls.certificate);
  gnutls_datum_t key = datum(tls.key);
  // The certificate and key must both load as PEM and match, or GnuTLS's error text is reported.
  int status =
      gnutls_certificate_set_x509_key_mem(credentials, &certificate, &key, GNUTLS_X509_FMT_PEM);
  if (status < 0) {
    throw ConfigError{std::string("tls_server_config: cert_file and key_file: ") +
                      gnutls_strerror(status)};
  }
  if (!tls.client_ca.empty()) {
    gnutls_datum_t ca = datum(tls.client_ca);
    // The call returns the number of certificates added, so zero and errors both fail.
    if (gnutls_certificate_set_x509_trust_mem(credentials, &ca, GNUTLS_X509_FMT_PEM) <= 0) {
      throw ConfigError{"tls_server_config: client_ca_file holds no usable certificate"};
    }
  }
  const char* error_at = nullptr;
  gnutls_priority_t priority = nullptr;
  // Only whether GnuTLS accepts the string is checked; the parsed priority is released at once.
  if (gnutls_priority_init(&priority, tls.priorities.c_str(), &error_at) < 0) {
    throw ConfigError{
        "tls_server_config: GnuTLS cannot use these versions, suites and curves together"};
  }
  gnutls_priority_deinit(priority);
}

std::vector<std::string> texts_of(const YAML::Node& map, const char* key) {
  std::vector<std::string> texts;
  const YAML::Node node = map[key];
  // An absent or null list is the same as no setting.
  if (!node || node.IsNull()) return texts;
  if (!node.IsSequence()) throw ConfigError{std::string(key) + ": expected a list"};
  for (const auto& item : node) {
    if (!item.IsScalar()) throw ConfigError{std::string(key) + ": expected a list of texts"};
    texts.push_back(item.as<std::string>());
  }
  return texts;
}

// The index into kVersions: "TLS12" gives 2; empty text gives `fallback`.
std::size_t version_index(const std::string& name, const char* key, std::size_t fallback) {
  if (name.empty()) return fallback;
  for (std::size_t i = 0; i < std::size(kVersions); ++i) {
    if (kVersions[i].first == name) return i;
  }
  throw ConfigError{std::string("tls_server_config: ") + key + " " + name +
                    " is not one of TLS10, TLS11, TLS12, TLS13"};
}

// The GnuTLS priority string of the version range, suites, curves and precedence.
std::string priorities_of(const YAML::Node& node) {
  // Defaults are TLS12 (index 2) to TLS13 (index 3).
  const std::size_t min = version_index(text_of(node, "min_version"), "min_version", 2);
  const std::size_t max = version_index(text_of(node, "max_version"), "max_version", 3);
  if (min > max) throw ConfigError{"tls_server_config: min_version is above max_version"};
  // TLS12 to TLS13 gives "NORMAL:-VERS-ALL:+VERS-TLS1.2:+VERS-TLS1.3".
  std::string text = "NORMAL:-VERS-ALL";
  for (std::size_t i = min; i <= max; ++i) text += std::string(":+") + kVersions[i].second;
  if (const std::vector<std::string> suites = texts_of(node, "cipher_suites"); !suites.empty()) {
    // GnuTLS allows every combination of the key exchanges, ciphers and MACs named; TLS 1.3
    // keeps its own suites, as in the toolkit.
    std::set<std::string> parts = {"+AES-128-GCM", "+AES-256-GCM", "+CHACHA20-POLY1305", "+AEAD"};
    // The set keeps each GnuTLS name once, sorted, however many suites share it.
    for (const std::string& name : suites) {
      const Suite* found = nullptr;
      for (const Suite& suite : kSuites) {
        if (suite.name == name) found = &suite;
      }
      if (!found) throw ConfigError{"tls_server_config: cipher_suites: unknown cipher " + name};
      parts.insert(std::string("+") + found->kx);
      parts.insert(std::string("+") + found->cipher);
      parts.insert(std::string("+") + found->mac);
    }
    // Everything is removed, then only the collected names are added back.
    text += ":-KX-ALL:-CIPHER-ALL:-MAC-ALL";
    for (const std::string& part : parts) text += ":" + part;
  }
  if (const std::vector<std::string> curves = texts_of(node, "curve_preferences");
      !curves.empty()) {
    // Groups are added in the order listed.
    text += ":-GROUP-ALL";
    for (const std::string& name : curves) {
      const char* group = nullptr;
      for (const auto& [curve, gnutls_name] : kCurves) {
        if (curve == name) group = gnutls_name;
      }
      if (!group) throw ConfigError{"tls_server_config: curve_preferences: unknown curve " + name};
      text += std::string(":+") + group;
    }
  }
  const YAML::Node prefer = node["prefer_server_cipher_suites"];
  // Absent or null means server precedence; only an explicit false leaves it out, and a
  // non-Boolean escapes as a YAML exception.
  if (!prefer || prefer.IsNull() || prefer.as<bool>()) text += ":%SERVER_PRECEDENCE";
  return text;
}

// Names are joined to `folder`, so an absolute name stands as given; each is recorded in `files`
// before it is read.
TlsSettings read_tls(const YAML::Node& node, const std::filesystem::path& folder,
                     std::vector<std::string>& files) {
  check_keys(node, "tls_server_config",
             {"cert_file", "key_file", "client_auth_type", "client_ca_file", "client_allowed_sans",
              "min_version", "max_version", "cipher_suites", "curve_preferences",
              "prefer_server_cipher_suites"});
  TlsSettings tls;
  const std::string cert_file = text_of(node, "cert_file");
  const std::string key_file = text_of(node, "key_file");
  if (cert_file.empty() || key_file.empty()) {
    throw ConfigError{"tls_server_config: cert_file and key_file are both needed"};
  }
  auto read = [&](const std::string& name, const char* field) {
    files.push_back((folder / name).string());
    return read_file(folder / name, field);
  };
  tls.certificate = read(cert_file, "cert_file");
  tls.key = read(key_file, "key_file");

  const std::string auth = text_of(node, "client_auth_type");
  if (!auth.empty()) {
    auto found = kClientAuthTypes.find(auth);
    if (found == kClientAuthTypes.end()) {
      throw ConfigError{"tls_server_config: client_auth_type " + auth +
                        " is not one of "
                        "NoClientCert, RequestClientCert, RequireAnyClientCert, "
                        "VerifyClientCertIfGiven, RequireAndVerifyClientCert"};
    }
    tls.client_auth = found->second;
  }
  const std::string ca_file = text_of(node, "client_ca_file");
  if (!ca_file.empty()) tls.client_ca = read(ca_file, "client_ca_file");
  // A CA file needs client_auth_type set, and to something other than NoClientCert.
  if (!ca_file.empty() && tls.client_auth == ClientAuth::kNone) {
    throw ConfigError{"tls_server_config: client_ca_file is set without a client_auth_type"};
  }
  // Certificates are checked against the client CAs only, never the system's web authorities.
  const bool verifies =
      tls.client_auth == ClientAuth::kVerifyIfGiven || tls.client_auth == ClientAuth::kRequire;
  // The two verifying modes need a CA, since nothing else is trusted for clients.
  if (verifies && tls.client_ca.empty()) {
    throw ConfigError{"tls_server_config: client_auth_type " + auth + " needs client_ca_file"};
  }
  tls.allowed_sans = texts_of(node, "client_allowed_sans");
  // Names can only be checked on a verified certificate.
  if (!tls.allowed_sans.empty() && !verifies) {
    throw ConfigError{
        "tls_server_config: client_allowed_sans needs client_auth_type "
        "RequireAndVerifyClientCert or VerifyClientCertIfGiven"};
  }
  // Built before check_credentials(), which has GnuTLS parse it along with the files.
  tls.priorities = priorities_of(node);
  check_credentials(tls);
  return tls;
}

// http_server_config: headers are sent; HTTP/2 is not served here, so http2 is only noted.
void read_http(const YAML::Node& node, WebConfig& config) {
  check_keys(node, "http_server_config", {"http2", "headers"});
  if (const YAML::Node http2 = node["http2"]; http2 && !http2.IsNull()) {
    // Only true is noted; false and null pass silently.
    if (http2.as<bool>())
      config.notes.push_back("http_server_config: http2 is not served here; HTTP/1.1 only");
  }
  const YAML::Node headers = node["headers"];
  if (!headers || headers.IsNull()) return;
  if (!headers.IsMap()) throw ConfigError{"http_server_config: headers: expected a mapping"};
  for (const auto& entry : headers) {
    const std::string name = entry.first.as<std::string>();
    const std::string value = entry.second.as<std::string>();
    // The toolkit refuses the headers it sets itself; so do we.
    for (const char* own : {"Authorization", "Content-Type", "Content-Length", "Content-Encoding",
                            "WWW-Authenticate", "Server", "Date", "Connection"}) {
      // Compared without case, as HTTP header names are.
      if (strcasecmp(name.c_str(), own) == 0) {
        throw ConfigError{"http_server_config: headers: " + name + " is the server's own"};
      }
    }
    // Refusing colon, CR, LF and space in names, and CR and LF in values, keeps each header one
    // well-formed line.
    if (name.find_first_of(":\r\n ") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      throw ConfigError{"http_server_config: headers: " + name + " is not a valid header"};
    }
    // Names differing only in case stay separate entries.
    config.headers[name] = value;
  }
}

WebConfig read_config(const std::string& path) {
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::BadFile&) {
    throw ConfigError{"cannot read the file"};
  } catch (const YAML::Exception& e) {
    throw ConfigError{"not YAML: line " + std::to_string(e.mark.line + 1) + ": " + e.msg};
  }
  WebConfig config;
  config.files.push_back(path);
  // Only the configuration itself is in `files` then.
  if (root.IsNull()) return config;  // an empty file: plain HTTP, no authentication
  check_keys(root, "the file", {"tls_server_config", "http_server_config", "basic_auth_users"});
  // Relative file names inside resolve against this folder.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (const YAML::Node tls = root["tls_server_config"]; tls && !tls.IsNull()) {
    config.tls = read_tls(tls, folder, config.files);
  }
  if (const YAML::Node http = root["http_server_config"]; http && !http.IsNull()) {
    read_http(http, config);
  }
  if (const YAML::Node users = root["basic_auth_users"]; users && !users.IsNull()) {
    if (!users.IsMap()) throw ConfigError{"basic_auth_users: expected a mapping"};
    for (const auto& entry : users) {
      std::string user = entry.first.as<std::string>();
      // The hash itself is never shown: it is as good as a password to an offline attack.
      if (!entry.second.IsScalar() || !is_bcrypt(entry.second.as<std::string>())) {
        throw ConfigError{"basic_auth_users: the hash of " + user + " is not a bcrypt hash"};
      }
      // The hash is kept as written; it is checked again only in check_password().
      config.users[user] = entry.second.as<std::string>();
    }
  }
  return config;
}

}  // namespace

// Catches ConfigError and the YAML exceptions that a failing as<>() conversion throws outside
// read_config()'s own handling, such as a non-Boolean http2; either way the result is empty and
// `error` names the path.
std::optional<WebConfig> load_web_config(const std::string& path, std::string& error) {
  try {
    return read_config(path);
  } catch (const ConfigError& e) {
    error = path + ": " + e.text;
  } catch (const YAML::Exception& e) {
    error = path + ": line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
  }
  return std::nullopt;
}

// One entry per file, in list order: device, inode, size, then change and status times to the
// nanosecond, each ended by ';'. A file stat() cannot see gives "-;", so it appearing later also
// changes the signature.
std::string files_signature(const std::vector<std::string>& files) {
  std::string signature;
  for (const std::string& file : files) {
    struct stat status {};
    if (stat(file.c_str(), &status) != 0) {
      signature += "-;";
      continue;
    }
    signature += std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
                 std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) +
                 "." + std::to_string(status.st_mtim.tv_nsec) + ":" +
                 std::to_string(status.st_ctim.tv_sec) + "." +
                 std::to_string(status.st_ctim.tv_nsec) + ";";
  }
  return signature;
}

// crypt_rn runs for every call, on the decoy hash when `user` is unknown, so both cases cost one
// bcrypt; an unknown user then fails whatever crypt returned.
bool check_password(const WebConfig& config, std::string_view user, std::string_view password) {
  auto found = config.users.find(user);
  const std::string& hash = found != config.users.end() ? found->second : std::string(kDecoyHash);
  crypt_data data{};
  const std::string phrase(password);
  const char* result = crypt_rn(phrase.c_str(), hash.c_str(), &data, sizeof data);
  if (!result || found == config.users.end()) return false;
  // Compared in constant time: an early mismatch must not answer sooner.
  const std::size_t length = std::char_traits<char>::length(result);
  // A length mismatch already counts as a difference, and the loop still runs over the common
  // prefix.
  unsigned char difference = length == hash.size() ? 0 : 1;
  for (std::size_t i = 0; i < std::min(length, hash.size()); ++i) {
    difference |= static_cast<unsigned char>(result[i] ^ hash[i]);
  }
  return difference == 0;
}

}  // namespace probix::exporter
