#pragma once
// A shared library loaded at run time and the symbols looked up in it.

#include <string>

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads a library by name or path. A name with a '/' is used as given.
  // A bare name N is tried as libN.so next to the running executable, then
  // as libN.so and as N through the normal search. Returns false when none
  // loads; error() then tells why.
  bool Load(const std::string& nameOrPath);
  bool IsLoaded() const { return handle_ != nullptr; }
  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;
  // Unloads the library (also done by the destructor).
  void Unload();
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  // Folder of the running executable ("" when unknown).
  static std::string ExecutableDir();

 private:
  bool TryOpen(const std::string& file);

  void* handle_ = nullptr;
  std::string error_;
  std::string path_;
};

// Casts a looked-up symbol to a function pointer type.
template <typename Fn>
Fn SymbolAs(const DynamicLibrary& library, const char* name) {
  return reinterpret_cast<Fn>(library.Symbol(name));
}

}  // namespace platform
