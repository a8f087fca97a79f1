// What MiniDumpWriteDump hands its helper program on the helper's standard
// input: the dump's kind and the exception, read in the calling process.
#pragma once

#include <cstdint>

#include <winsim/crash.h>

namespace winsim::crash {

inline constexpr std::uint32_t kDumpRequestMagic = 0x51444D57;  // "WMDQ"

struct DumpRequest {
  std::uint32_t magic = kDumpRequestMagic;
  std::uint32_t type = 0;
  std::uint32_t processId = 0;
  std::uint32_t hasException = 0;
  // The excepting thread, and whether its registers are in `context`.
  std::uint32_t threadId = 0;
  std::uint32_t hasContext = 0;
  std::uint32_t exceptionCode = 0;
  std::uint32_t exceptionFlags = 0;
  std::uint64_t exceptionAddress = 0;
  std::uint32_t numberParameters = 0;
  std::uint64_t exceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS] = {};
  CONTEXT context{};
};

}  // namespace winsim::crash
