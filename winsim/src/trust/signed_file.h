// The parts of a file that a signature concerns: what kind of file it is,
// how many bytes the signature covers and the signature block itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/bio.h>

#include <winsim/types.h>

namespace winsim::trust {

// Executables (ELF) and Windows Installer packages (compound files) can be signed.
enum class SubjectForm { Executable, Package, Unknown };
SubjectForm FormOf(std::string_view head);

struct SignedFileLayout {
  SubjectForm form = SubjectForm::Unknown;
  std::uint64_t signedSize = 0;      // bytes the signature covers
  std::optional<std::string> block;  // the signature block (DER), when the file has a usable one
};

// Reads only the head and the tail of the file. Returns CRYPT_E_FILE_ERROR
// when it cannot be read, else 0 and the layout. A block longer than any real
// signature is treated as absent, so a damaged trailer allocates nothing; so
// is a block whose signed bytes end in a second signature trailer.
HRESULT ReadLayout(const std::filesystem::path& hostPath, SignedFileLayout& layout);

// A source BIO that reads the first `size` bytes of a file in pieces; the
// BIO owns the stream.
BIO* NewFilePrefixBio(const std::filesystem::path& hostPath, std::uint64_t size);

}  // namespace winsim::trust
