#include "utilities/AccessWord.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/OwnerOnlyFile.h"
#include "platform/WorkdirFile.h"

namespace utilities {
namespace {

constexpr char kWhat[] = "the access word file";

// The word the libraries' service staff have always used; the file starts
// with it and the site may change it there.
constexpr char kDefaultWord[] = "Tundrax\n";

// Creates the file, readable and writable by its owner only. An existing
// file is left alone (whoever made it first wins).
bool CreateDefault(const std::string& path, std::string& error) {
  const int err = platform::CreateSecretFile(path, kDefaultWord);
  if (err == 0 || err == EEXIST) return true;
  error = platform::FileFailureText(path, err);
  return false;
}

}  // namespace

bool LoadAccessWord(const std::string& workingDirectory, std::string& word, std::string& error) {
  const std::string path = workingDirectory + kAccessWordFile;
  if (!CreateDefault(path, error)) return false;
  std::string line;
  if (!platform::ReadSecretLine(path, kWhat, kAccessWordMaxLength, line, error)) return false;
  if (line.empty()) {
    error = std::string(kWhat) + " " + path + " holds no access word in its first line";
    return false;
  }
  word = std::move(line);
  ForgetText(line);
  return true;
}

bool AccessWordMatches(const std::string& typed, const std::string& word) {
  if (word.empty() || typed.size() > kAccessWordMaxLength || typed.size() != word.size())
    return false;
  bool equal = true;
  for (size_t i = 0; i < word.size(); ++i)
    equal &= std::tolower(static_cast<unsigned char>(typed[i])) ==
             std::tolower(static_cast<unsigned char>(word[i]));
  return equal;
}

void ForgetText(std::string& text) {
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace utilities
