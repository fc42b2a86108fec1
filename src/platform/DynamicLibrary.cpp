/*
 * Wraps dlopen, dlsym and dlclose around one handle: Load unloads any earlier library, then tries
 * candidate files through TryOpen until one opens, which records either the opened path or the
 * dlerror text.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace platform {

DynamicLibrary::~DynamicLibrary() { Unload(); }

bool DynamicLibrary::TryOpen(const std::string& file) {
  // Clears any earlier error so that the text read after a failed dlopen belongs to this attempt.
  dlerror();
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) {
    path_ = file;
    error_.clear();
    return true;
  }
  const char* e = dlerror();
  error_ = e ? e : "cannot load " + file;
  return false;
}

bool DynamicLibrary::Load(const std::string& nameOrPath) {
  Unload();
  if (nameOrPath.empty()) {
    error_ = "no library name";
    return false;
  }
  if (nameOrPath.find('/') != std::string::npos) return TryOpen(nameOrPath);
  const std::string file = "lib" + nameOrPath + ".so";
  const std::string dir = ExecutableDir();
  if (!dir.empty() && TryOpen(dir + "/" + file)) return true;
  if (!dir.empty() && TryOpen(dir + "/lib/" + file)) return true;
  if (TryOpen(file)) return true;
  return TryOpen(nameOrPath);
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

void DynamicLibrary::Unload() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  path_.clear();
}

std::string DynamicLibrary::ExecutableDir() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the returned length n builds the string; a failed or empty
  // read gives an empty folder.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace platform
