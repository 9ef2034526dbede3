// --web.config.file: TLS and basic authentication in the exporter toolkit's YAML form, as every
// Prometheus exporter reads it. Read at start and again on SIGHUP.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace probix::exporter {

enum class ClientAuth : unsigned char {
  kNone,           // NoClientCert
  kRequest,        // RequestClientCert: asked for, neither needed nor checked
  kRequireAny,     // RequireAnyClientCert: needed, not checked
  kVerifyIfGiven,  // VerifyClientCertIfGiven
  kRequire,        // RequireAndVerifyClientCert
};

struct TlsSettings {
  // PEM texts, read from the files when the configuration is loaded.
  std::string certificate;
  std::string key;
  std::string client_ca;
  ClientAuth client_auth = ClientAuth::kNone;
  std::string priorities;  // GnuTLS priority string carrying min_version
};

struct WebConfig {
  std::optional<TlsSettings> tls;
  std::map<std::string, std::string, std::less<>> users;  // user name to bcrypt hash
};

// The configuration in `path`, checked as far as it can be before use (the certificate and key
// load and match, the client CA loads, every hash is bcrypt); nothing, with the reason in
// `error`, when it cannot be used. File names inside are relative to the file's folder.
std::optional<WebConfig> load_web_config(const std::string& path, std::string& error);

// True when `password` is `user`'s. The check costs the same for an unknown user.
bool check_password(const WebConfig& config, std::string_view user, std::string_view password);

}  // namespace probix::exporter
