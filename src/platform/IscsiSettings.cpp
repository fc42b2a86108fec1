#include "platform/IscsiSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/WorkdirFile.h"

namespace platform {
namespace {

constexpr const char* kScheme = "iscsi://";
constexpr size_t kMaxHostLength = 253;
constexpr size_t kMaxSecretLength = 255;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters, digits and '-' in dot-separated labels that neither start nor end
// with '-'; a dotted quad of decimal numbers must be a valid IPv4 address.
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  size_t start = 0;
  bool allNumeric = true;
  int labels = 0;
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    if (dot == std::string::npos) dot = host.size();
    const std::string label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label) {
      if (!IsAlnum(c) && c != '-') return false;
      if (!IsDigit(c)) allNumeric = false;
    }
    if (allNumeric && (label.size() > 3 || std::stoi(label) > 255)) return false;
    ++labels;
    start = dot + 1;
    if (dot == host.size()) break;
  }
  // All digits: only a dotted quad is an address.
  return !allNumeric || labels == 4;
}

bool Refuse(std::string& error, const std::string& text, const char* why) {
  error = "\"" + text + "\" is not an iSCSI portal iscsi://HOST[:PORT]: " + why;
  return false;
}

std::string Place(const std::string& source, const std::string& key) {
  return source + ": " + key;
}

}  // namespace

std::string IscsiPortal::Address() const { return host + ":" + std::to_string(port); }
std::string IscsiPortal::Url() const { return kScheme + Address(); }

bool ParsePortalUrl(const std::string& text, IscsiPortal& portal, std::string& error) {
  if (text.rfind(kScheme, 0) != 0) return Refuse(error, text, "it must start with iscsi://");
  std::string rest = text.substr(std::strlen(kScheme));
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host = rest;
  uint32_t port = 3260;
  const size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    host = rest.substr(0, colon);
    const std::string digits = rest.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return Refuse(error, text, "a bad port");
    port = 0;
    for (char c : digits) {
      if (!IsDigit(c)) return Refuse(error, text, "a bad port");
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return Refuse(error, text, "the port is not 1-65535");
  }
  if (!IsHostName(host)) return Refuse(error, text, "a bad host name or IPv4 address");
  portal.host = host;
  portal.port = static_cast<uint16_t>(port);
  return true;
}

bool ParseIscsiSettings(const std::string& document, const std::string& source,
                        IscsiSettings& settings, std::string& error) {
  const nlohmann::json doc = nlohmann::json::parse(document, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = source + ": not a JSON object";
    return false;
  }
  IscsiSettings out;
  for (const auto& [key, value] : doc.items()) {
    if (key == "portals") {
      if (!value.is_array()) {
        error = Place(source, "portals must be a list of iscsi:// addresses");
        return false;
      }
      for (size_t i = 0; i < value.size(); ++i) {
        const std::string place = "portals[" + std::to_string(i) + "]";
        IscsiPortal portal;
        std::string why;
        if (!value[i].is_string()) {
          error = Place(source, place + " must be a text");
          return false;
        }
        if (!ParsePortalUrl(value[i].get<std::string>(), portal, why)) {
          error = Place(source, place + ": " + why);
          return false;
        }
        out.portals.push_back(portal);
      }
    } else if (key == "initiatorName") {
      if (!value.is_string() || value.get<std::string>().empty() ||
          value.get<std::string>().size() > 223) {
        error = Place(source, "initiatorName must be a text of 1-223 characters");
        return false;
      }
      out.initiatorName = value.get<std::string>();
    } else if (key == "chap") {
      if (!value.is_object()) {
        error = Place(source, "chap must be an object with user and secretFile");
        return false;
      }
      ChapLogin chap;
      for (const auto& [ckey, cvalue] : value.items()) {
        if ((ckey != "user" && ckey != "secretFile") || !cvalue.is_string() ||
            cvalue.get<std::string>().empty()) {
          error = Place(source, "chap." + ckey + ": only user and secretFile (non-empty texts)");
          return false;
        }
        (ckey == "user" ? chap.user : chap.secretFile) = cvalue.get<std::string>();
      }
      if (chap.user.empty() || chap.secretFile.empty()) {
        error = Place(source, "chap needs both user and secretFile");
        return false;
      }
      out.chap = chap;
    } else {
      error = Place(source, "unknown key \"" + key + "\"");
      return false;
    }
  }
  settings = std::move(out);
  return true;
}

bool LoadIscsiSettings(const std::string& path, IscsiSettings& settings, std::string& error) {
  std::string text;
  const int err = ReadWorkdirFile(path, text);
  if (err == ENOENT) {
    settings = {};
    return true;
  }
  if (err != 0) {
    error = "cannot read " + FileFailureText(path, err);
    return false;
  }
  if (!ParseIscsiSettings(text, path, settings, error)) return false;
  if (settings.chap && settings.chap->secretFile.front() != '/') {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    settings.chap->secretFile = dir + "/" + settings.chap->secretFile;
  }
  return !settings.chap || CheckSecretFile(settings.chap->secretFile, error);
}

namespace {

// Opens the secret file and checks the open file itself, so that what is
// checked is what is read.
int OpenSecret(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "the CHAP secret file " + path + " cannot be opened: " + std::strerror(errno);
    return -1;
  }
  struct stat st;
  const char* why = nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    why = "is not a regular file";
  else if (st.st_uid != ::geteuid())
    why = "is not owned by this user";
  else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    why = "is open to the group or others (chmod 600 it)";
  if (why) {
    ::close(fd);
    error = "the CHAP secret file " + path + " " + why;
    return -1;
  }
  return fd;
}

}  // namespace

bool CheckSecretFile(const std::string& path, std::string& error) {
  const int fd = OpenSecret(path, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool ReadChapSecret(const std::string& path, std::string& secret, std::string& error) {
  const int fd = OpenSecret(path, error);
  if (fd < 0) return false;
  char buffer[kMaxSecretLength + 1];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  size_t length = n > 0 ? static_cast<size_t>(n) : 0;
  size_t end = 0;
  while (end < length && buffer[end] != '\n' && buffer[end] != '\r') ++end;
  const bool ok = end > 0 && end <= kMaxSecretLength;
  if (ok) secret.assign(buffer, end);
  ::explicit_bzero(buffer, sizeof buffer);
  if (!ok) error = "the CHAP secret file " + path + " holds no usable secret";
  return ok;
}

}  // namespace platform
