#include "web_config.h"

#include <crypt.h>
#include <gnutls/gnutls.h>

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

const std::map<std::string_view, ClientAuth> kClientAuthTypes = {
    {"NoClientCert", ClientAuth::kNone},
    {"RequestClientCert", ClientAuth::kRequest},
    {"RequireAnyClientCert", ClientAuth::kRequireAny},
    {"VerifyClientCertIfGiven", ClientAuth::kVerifyIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::kRequire},
};

// GnuTLS priorities from each min_version up.
const std::map<std::string_view, const char*> kMinVersions = {
    {"TLS10", "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:+VERS-TLS1.1:+VERS-TLS1.0"},
    {"TLS11", "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:+VERS-TLS1.1"},
    {"TLS12", "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2"},
    {"TLS13", "NORMAL:-VERS-ALL:+VERS-TLS1.3"},
};

struct ConfigError {
  std::string text;
};

bool is_bcrypt(const std::string& hash) {
  return hash.size() == 60 &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

std::string read_file(const std::filesystem::path& path, const char* field) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) {
    throw ConfigError{std::string(field) + ": cannot read " + path.string()};
  }
  return text.str();
}

void check_keys(const YAML::Node& map, const char* where, std::set<std::string_view> known) {
  if (!map.IsMap()) throw ConfigError{std::string(where) + ": expected a mapping"};
  for (const auto& entry : map) {
    std::string key = entry.first.as<std::string>();
    if (!known.contains(key)) {
      throw ConfigError{std::string(where) + ": " + key + " is not a setting this exporter has"};
    }
  }
}

std::string text_of(const YAML::Node& map, const char* key) {
  const YAML::Node node = map[key];
  if (!node) return {};
  if (!node.IsScalar()) throw ConfigError{std::string(key) + ": expected a text"};
  return node.as<std::string>();
}

// Loads the PEM texts into GnuTLS once, as the server will, so that a bad file is found now.
void check_credentials(const TlsSettings& tls) {
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_certificate_allocate_credentials(&credentials);
  std::unique_ptr<gnutls_certificate_credentials_st, void (*)(gnutls_certificate_credentials_t)>
      owner(credentials, gnutls_certificate_free_credentials);
  auto datum = [](const std::string& text) {
    return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                          static_cast<unsigned>(text.size())};
  };
  gnutls_datum_t certificate = datum(tls.certificate);
  gnutls_datum_t key = datum(tls.key);
  int status =
      gnutls_certificate_set_x509_key_mem(credentials, &certificate, &key, GNUTLS_X509_FMT_PEM);
  if (status < 0) {
    throw ConfigError{std::string("tls_server_config: cert_file and key_file: ") +
                      gnutls_strerror(status)};
  }
  if (!tls.client_ca.empty()) {
    gnutls_datum_t ca = datum(tls.client_ca);
    if (gnutls_certificate_set_x509_trust_mem(credentials, &ca, GNUTLS_X509_FMT_PEM) <= 0) {
      throw ConfigError{"tls_server_config: client_ca_file holds no usable certificate"};
    }
  }
  const char* error_at = nullptr;
  gnutls_priority_t priority = nullptr;
  if (gnutls_priority_init(&priority, tls.priorities.c_str(), &error_at) < 0) {
    throw ConfigError{"tls_server_config: min_version is not supported here"};
  }
  gnutls_priority_deinit(priority);
}

TlsSettings read_tls(const YAML::Node& node, const std::filesystem::path& folder) {
  check_keys(node, "tls_server_config",
             {"cert_file", "key_file", "client_auth_type", "client_ca_file", "min_version"});
  TlsSettings tls;
  const std::string cert_file = text_of(node, "cert_file");
  const std::string key_file = text_of(node, "key_file");
  if (cert_file.empty() || key_file.empty()) {
    throw ConfigError{"tls_server_config: cert_file and key_file are both needed"};
  }
  tls.certificate = read_file(folder / cert_file, "cert_file");
  tls.key = read_file(folder / key_file, "key_file");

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
  if (!ca_file.empty()) tls.client_ca = read_file(folder / ca_file, "client_ca_file");
  // The server asks for a client certificate only with a list of CAs to name.
  if (tls.client_auth != ClientAuth::kNone && tls.client_ca.empty()) {
    throw ConfigError{"tls_server_config: client_auth_type " + auth + " needs client_ca_file"};
  }

  const std::string min_version = text_of(node, "min_version");
  auto version = kMinVersions.find(min_version.empty() ? "TLS12" : min_version);
  if (version == kMinVersions.end()) {
    throw ConfigError{"tls_server_config: min_version " + min_version +
                      " is not one of TLS10, TLS11, TLS12, TLS13"};
  }
  tls.priorities = version->second;
  check_credentials(tls);
  return tls;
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
  if (root.IsNull()) return config;  // an empty file: plain HTTP, no authentication
  check_keys(root, "the file", {"tls_server_config", "basic_auth_users"});
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (const YAML::Node tls = root["tls_server_config"]; tls && !tls.IsNull()) {
    config.tls = read_tls(tls, folder);
  }
  if (const YAML::Node users = root["basic_auth_users"]; users && !users.IsNull()) {
    if (!users.IsMap()) throw ConfigError{"basic_auth_users: expected a mapping"};
    for (const auto& entry : users) {
      std::string user = entry.first.as<std::string>();
      // The hash itself is never shown: it is as good as a password to an offline attack.
      if (!entry.second.IsScalar() || !is_bcrypt(entry.second.as<std::string>())) {
        throw ConfigError{"basic_auth_users: the hash of " + user + " is not a bcrypt hash"};
      }
      config.users[user] = entry.second.as<std::string>();
    }
  }
  return config;
}

}  // namespace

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

bool check_password(const WebConfig& config, std::string_view user, std::string_view password) {
  auto found = config.users.find(user);
  const std::string& hash = found != config.users.end() ? found->second : std::string(kDecoyHash);
  crypt_data data{};
  const std::string phrase(password);
  const char* result = crypt_rn(phrase.c_str(), hash.c_str(), &data, sizeof data);
  if (!result || found == config.users.end()) return false;
  // Compared in constant time: an early mismatch must not answer sooner.
  const std::size_t length = std::char_traits<char>::length(result);
  unsigned char difference = length == hash.size() ? 0 : 1;
  for (std::size_t i = 0; i < std::min(length, hash.size()); ++i) {
    difference |= static_cast<unsigned char>(result[i] ^ hash[i]);
  }
  return difference == 0;
}

}  // namespace probix::exporter
