// Memory of a kernel object that several processes share. A named object is a
// file in <root>/system/objects; every process that holds it keeps a shared
// flock on the file, so the object counts as gone (and is made afresh by the
// next creator) once no process holds it, also after a holder was killed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <winsim/types.h>

namespace winsim::sync {

enum class ObjectType : std::uint32_t { Mutex = 1, Event = 2 };

class SharedRegion {
 public:
  // Creates the named object or opens the existing one (`existed` set).
  // Initialise runs on the fresh memory before any other process can see it.
  // Null with a Win32 error when the name belongs to an object of another type.
  static std::shared_ptr<SharedRegion> Create(std::wstring_view name, ObjectType type,
                                              void (*initialise)(void* data, const void* arg),
                                              const void* arg, bool& existed, DWORD& error);
  // Opens an existing named object; null with ERROR_FILE_NOT_FOUND when no process holds it.
  static std::shared_ptr<SharedRegion> Open(std::wstring_view name, ObjectType type, DWORD& error);
  // Memory of an unnamed object (this process and none other).
  static std::shared_ptr<SharedRegion> CreateUnnamed(void (*initialise)(void* data, const void* arg),
                                                     const void* arg);

  ~SharedRegion();
  SharedRegion(const SharedRegion&) = delete;
  SharedRegion& operator=(const SharedRegion&) = delete;

  // The object's state (at most kDataSize bytes).
  void* Data() const;
  // Keeps the memory mapped after the object is closed: a robust mutex still
  // owned by a thread of this process must stay where the kernel can mark it
  // abandoned when that thread ends.
  void KeepMapped() { keepMapped_ = true; }

  static constexpr std::size_t kDataSize = 4000;

 private:
  SharedRegion() = default;
  // Lets go of the memory and the hold while the guard lock is taken.
  // Takes a shared hold on an existing object file and maps it; false (with
  // `error`) when it cannot be mapped or holds another type of object.
  bool Attach(int fd, ObjectType type, DWORD& error);
  void Discard();

  std::filesystem::path path_;  // empty for unnamed objects
  int fd_ = -1;
  void* memory_ = nullptr;
  bool keepMapped_ = false;
};

}  // namespace winsim::sync
