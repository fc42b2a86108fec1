#include "app/Configuration.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "platform/WorkdirFile.h"

namespace app {
namespace {

constexpr size_t kConfigLines = 7;

// One line as read: its text without the line end, or nothing when the line
// is too long or holds control characters.
using Line = std::optional<std::string>;

// A line text (without its line end) that reads back as written: at most
// kMaxConfigLine characters, none of them a control character.
bool UsableText(const std::string& text) {
  if (text.size() > kMaxConfigLine) return false;
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::vector<Line> ReadLines(std::FILE* file) {
  std::vector<Line> lines;
  while (lines.size() < kConfigLines) {
    std::string text;
    bool usable = true;
    bool any = false;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
      any = true;
      if (c == '\n') break;
      // One character more than the limit is kept: it may be the CR of the
      // line end, which does not count.
      if (text.size() > kMaxConfigLine) {
        usable = false;  // too long: skip to the line end
        continue;
      }
      text.push_back(static_cast<char>(c));
    }
    if (!any) break;  // end of file
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() > kMaxConfigLine) usable = false;
    if (!UsableText(text)) usable = false;
    lines.push_back(usable ? Line(std::move(text)) : Line());
    if (c == EOF) break;
  }
  return lines;
}

// Decimal digits with optional blanks around them, below 2^32; low 8 bits.
std::optional<uint8_t> LowByte(const Line& line) {
  if (!line) return std::nullopt;
  const std::string& s = *line;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (digits == 0 || i != s.size()) return std::nullopt;
  return static_cast<uint8_t>(value & 0xFF);
}

void ReadAddressPart(const Line& line, uint8_t limit, uint8_t& out) {
  if (auto v = LowByte(line); v && *v <= limit) out = *v;
}

void ReadFlag(const Line& line, bool& out) {
  if (auto v = LowByte(line)) out = *v != 0;
}

}  // namespace

bool ReadConfiguration(const std::string& path, Configuration& config) {
  std::FILE* file = platform::OpenWorkdirFile(path, "rb");
  if (!file) return false;
  std::vector<Line> lines = ReadLines(file);
  std::fclose(file);
  lines.resize(kConfigLines);  // missing lines are empty optionals

  ReadAddressPart(lines[0], 7, config.hostAdapter);
  ReadAddressPart(lines[1], 15, config.target);
  ReadAddressPart(lines[2], 7, config.lun);
  if (lines[3] && !lines[3]->empty()) config.firmwareFolder = *lines[3];
  ReadFlag(lines[4], config.useSpti);
  ReadFlag(lines[5], config.showBufferSize);
  ReadFlag(lines[6], config.skipFlaggedDrives);
  return true;
}

std::string FormatConfiguration(const Configuration& config) {
  std::string out;
  char line[32];
  auto number = [&](unsigned v) {
    std::snprintf(line, sizeof line, "%u\r\n", v);
    out += line;
  };
  number(config.hostAdapter);
  number(config.target);
  number(config.lun);
  // A folder the reader would not take back (too long, or with a control
  // character such as a line end, which would shift the lines after it) is
  // written as an empty line: it reads back as the default folder and the
  // other lines keep their places.
  if (UsableText(config.firmwareFolder)) out += config.firmwareFolder;
  out += "\r\n";
  number(config.useSpti ? 1u : 0u);
  number(config.showBufferSize ? 1u : 0u);
  number(config.skipFlaggedDrives ? 1u : 0u);
  return out;
}

bool WriteConfiguration(const std::string& path, const Configuration& config) {
  const std::string text = FormatConfiguration(config);
  std::FILE* file = platform::OpenWorkdirFile(path, "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace app
