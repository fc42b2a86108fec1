#pragma once
// The word that authorises a library configuration change. It is a setting
// of the working directory, a line of its own in LibAccess.word: a file only
// its owner may read (refused otherwise), created with the library's
// long-standing word when it is missing. The word is compared and
// forgotten: it is never logged, shown, traced or written anywhere else.

#include <cstddef>
#include <string>

namespace utilities {

inline constexpr char kAccessWordFile[] = "LibAccess.word";
// The longest word typed or kept.
inline constexpr size_t kAccessWordMaxLength = 15;

// Reads the word of the working directory (with its trailing "/"), creating
// the file first when it is missing. False with `error` naming the file
// (never its content) when it cannot be created or read, is open to the
// group or others, or holds no word of 1 to 15 characters.
bool LoadAccessWord(const std::string& workingDirectory, std::string& word, std::string& error);

// The typed text authorises when it has at most 15 characters and equals
// the word, case ignored. An empty word authorises nothing.
bool AccessWordMatches(const std::string& typed, const std::string& word);

// Overwrites a text that held the word before it is released.
void ForgetText(std::string& text);

}  // namespace utilities
