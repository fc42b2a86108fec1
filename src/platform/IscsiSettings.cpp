/*
 * Turns iSCSI portal texts and a JSON settings document into IscsiPortal and IscsiSettings values,
 * refusing anything outside a narrow grammar. ParsePortalUrl strips the scheme, one trailing slash
 * and an optional port, then accepts the host only as a strict dotted IPv4 address, a bracketed
 * IPv6 address (both rewritten in canonical form) or a host name. ParseIscsiSettings walks the
 * object's keys, sends each portal text through ParsePortalUrl and stops at the first fault,
 * naming its place. LoadIscsiSettings opens the file through the owner-only helpers, parses it,
 * anchors a relative CHAP secret path at the settings file's folder and checks that the secret
 * file opens. ReadChapSecret is the one step that reads the secret itself.
 */
#include "platform/IscsiSettings.h"

#include "platform/OwnerOnlyFile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace platform {
namespace {

constexpr const char* kScheme = "iscsi://";
constexpr size_t kMaxHostLength = 253;
constexpr size_t kMaxSecretLength = 255;
constexpr size_t kMaxSettingsBytes = 64 * 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An address in brackets, "[::1]", as an IPv6 address parses it; the text to
// connect to is the parsed address, written back in its usual form.
bool ParseIpv6(const std::string& host, std::string& canonical) {
  // Three characters is the shortest bracketed text with anything inside. The brackets are
  // stripped before inet_pton and put back around the canonical text, so "[0:0::1]" is stored as
  // "[::1]".
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  in6_addr address{};
  if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) != 1) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET6, &address, text, sizeof text)) return false;
  canonical = std::string("[") + text + "]";
  return true;
}

// Four decimal numbers 0-255 without leading zeros, and only those: the
// resolver would also take "127.1", "0x7f.0.0.1", "2130706433" or, reading a
// leading zero as octal, "010.0.0.1" as 8.0.0.1, which is not what a person
// reads there.
bool ParseIpv4(const std::string& host, std::string& canonical) {
  in_addr address{};
  // Writing the parsed address back with inet_ntop gives the text that is stored, so the stored
  // host is exactly the address that was accepted.
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &address, text, sizeof text)) return false;
  canonical = text;
  return true;
}

// True for any text the looser inet_aton takes as an address, such as "127.1". ParsePortalUrl asks
// this only after both strict parsers have failed, so true here means an address in a refused
// form.
bool ReadAsNumber(const std::string& host) {
  in_addr address{};
  return ::inet_aton(host.c_str(), &address) != 0;
}

// Letters, digits and '-' in dot-separated labels that neither start nor end
// with '-'; the last label is not all digits (no top-level name is).
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  size_t start = 0;
  bool lastAllDigits = false;
  for (;;) {
    size_t dot = host.find('.', start);
    if (dot == std::string::npos) dot = host.size();
    const std::string label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    lastAllDigits = true;
    for (char c : label) {
      if (!IsAlnum(c) && c != '-') return false;
      if (!IsDigit(c)) lastAllDigits = false;
    }
    if (dot == host.size()) break;
    start = dot + 1;
  }
  return !lastAllDigits;
}

// Always returns false, so each caller can refuse and return in a single statement.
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
  // rfind starting at position 0 can only match at the start, so this is a prefix test.
  if (text.rfind(kScheme, 0) != 0) return Refuse(error, text, "it must start with iscsi://");
  std::string rest = text.substr(std::strlen(kScheme));
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host = rest;
  uint32_t port = 3260;
  // An IPv6 address is in brackets; the port follows its closing bracket.
  const size_t closing = !rest.empty() && rest.front() == '[' ? rest.find(']') : std::string::npos;
  // Searching from the closing bracket keeps the colons inside an IPv6 address from being taken as
  // the port separator. For "[::1]:3261", closing is 4 and the colon is found at 5, giving host
  // "[::1]" and port 3261.
  const size_t colon = rest.find(':', closing == std::string::npos ? 0 : closing);
  if (colon != std::string::npos) {
    host = rest.substr(0, colon);
    const std::string digits = rest.substr(colon + 1);
    // At most five digits keeps port * 10 + digit well inside uint32_t, so the range test after
    // the loop sees the true value. "70000" passes this length test and is refused there.
    if (digits.empty() || digits.size() > 5) return Refuse(error, text, "a bad port");
    port = 0;
    for (char c : digits) {
      if (!IsDigit(c)) return Refuse(error, text, "a bad port");
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return Refuse(error, text, "the port is not 1-65535");
  }
  std::string canonical;
  // Strict forms win and are canonicalised. ReadAsNumber then catches loose numeric forms such as
  // "2130706433", so they get the address message rather than the host-name one.
  if (ParseIpv4(host, canonical) || ParseIpv6(host, canonical)) {
    host = canonical;
  } else if (ReadAsNumber(host)) {
    return Refuse(error, text, "an IPv4 address is four decimal numbers 0-255 without leading zeros");
  } else if (!IsHostName(host)) {
    return Refuse(error, text, "a bad host name or IP address");
  }
  portal.host = host;
  portal.port = static_cast<uint16_t>(port);
  return true;
}

bool ParseIscsiSettings(const std::string& document, const std::string& source,
                        IscsiSettings& settings, std::string& error) {
  // With exceptions turned off, malformed JSON gives a discarded value instead of throwing.
  const nlohmann::json doc = nlohmann::json::parse(document, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = source + ": not a JSON object";
    return false;
  }
  // Results collect in a local object and reach `settings` only at the end, so a refused document
  // leaves the caller's settings unchanged.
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
        // `why` carries ParsePortalUrl's message and place prefixes it, giving for example
        // "ports.json: portals[1]: ...".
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
        // Each member must be one of the two names and a non-empty string. The ternary below then
        // writes it into the matching field.
        if ((ckey != "user" && ckey != "secretFile") || !cvalue.is_string() ||
            cvalue.get<std::string>().empty()) {
          error = Place(source, "chap." + ckey + ": only user and secretFile (non-empty texts)");
          return false;
        }
        (ckey == "user" ? chap.user : chap.secretFile) = cvalue.get<std::string>();
      }
      // Catches a chap object that lacks one of the two members, including an empty object.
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

namespace {

int OpenSecret(const std::string& path, std::string& error) {
  return OpenSecretFile(path, "the CHAP secret file", error);
}

}  // namespace

bool LoadIscsiSettings(const std::string& path, IscsiSettings& settings, std::string& error) {
  struct stat st;
  // Only a missing path counts as no settings. lstat does not follow links, so a dangling link is
  // not treated as missing; it goes on to OpenOwnFile, as does any other lstat failure.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    settings = {};
    return true;
  }
  // Whoever may write this file chooses the targets the program logs in to
  // and the file it takes as the CHAP secret.
  const int fd = OpenOwnFile(path, "the settings file", S_IWGRP | S_IWOTH,
                               "is writable by the group or others (chmod 644 it)", error);
  if (fd < 0) return false;
  // One byte more than the limit is requested, so a longer file shows up as a length past the
  // limit instead of being cut short.
  std::string text(kMaxSettingsBytes + 1, '\0');
  const size_t length = ReadUpTo(fd, text.data(), text.size());
  ::close(fd);
  if (length > kMaxSettingsBytes) {
    error = "the settings file " + path + " is larger than " +
            std::to_string(kMaxSettingsBytes / 1024) + " KiB";
    return false;
  }
  text.resize(length);
  if (!ParseIscsiSettings(text, path, settings, error)) return false;
  // secretFile is non-empty after parsing, so front() is valid. With path "/etc/bench/ports.json",
  // "chap.secret" becomes "/etc/bench/chap.secret"; a path with no slash gives "./chap.secret".
  if (settings.chap && settings.chap->secretFile.front() != '/') {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    settings.chap->secretFile = dir + "/" + settings.chap->secretFile;
  }
  // Settings without chap succeed here. Otherwise the secret file must pass the open checks,
  // though its content is not read.
  return !settings.chap || CheckSecretFile(settings.chap->secretFile, error);
}

bool CheckSecretFile(const std::string& path, std::string& error) {
  // The descriptor is closed straight away, since only the checks made by opening are wanted.
  const int fd = OpenSecret(path, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool ReadChapSecret(const std::string& path, std::string& secret, std::string& error) {
  std::string line;
  // kMaxSecretLength bounds the line that is read. `secret` is written only on success, after an
  // empty line has been refused.
  if (!ReadSecretLine(path, "the CHAP secret file", kMaxSecretLength, line, error)) return false;
  if (line.empty()) {
    error = "the CHAP secret file " + path + " holds no usable secret";
    return false;
  }
  secret = std::move(line);
  return true;
}

}  // namespace platform
