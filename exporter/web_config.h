// --web.config.file: TLS, client certificates and basic authentication in the exporter toolkit's
// YAML form, as every Prometheus exporter reads it. Read at start, and again when the file or a
// file it names changes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // A verified client certificate must carry one of these names (DNS, e-mail, IP, URI); empty:
  // any.
  std::vector<std::string> allowed_sans;
  // GnuTLS priority string: min_version to max_version, cipher_suites, curve_preferences,
  // prefer_server_cipher_suites.
  std::string priorities;
};

struct WebConfig {
  std::optional<TlsSettings> tls;
  std::map<std::string, std::string, std::less<>> users;  // user name to bcrypt hash
  std::map<std::string, std::string> headers;             // added to every answer
  std::vector<std::string> files;  // the files it was read from, the configuration's own first
  std::vector<std::string> notes;  // settings accepted but without effect here, for the log
};

// What the files of a configuration look like on disk now (identity, size, change time): it
// differs once one of them has been replaced or written to.
std::string files_signature(const std::vector<std::string>& files);

// The configuration in `path`, checked as far as it can be before use (the certificate and key
// load and match, the client CA loads, every hash is bcrypt); nothing, with the reason in
// `error`, when it cannot be used. File names inside are relative to the file's folder.
std::optional<WebConfig> load_web_config(const std::string& path, std::string& error);

// True when `password` is `user`'s. The check costs the same for an unknown user.
bool check_password(const WebConfig& config, std::string_view user, std::string_view password);

}  // namespace probix::exporter
