// An access ACL set on a file as setfacl sets it, without the tool.
#pragma once

#include <sys/types.h>
#include <sys/xattr.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace marlowick::testing {

// Gives `uid` read and write on `file` through its access ACL, owner-only
// otherwise: the kernel then shows the ACL's mask, read and write, in the
// group bits of its mode. False where the file system keeps no ACLs.
inline bool grantWriteByAcl(const std::filesystem::path& file, uid_t uid) {
  // The kernel's form (system.posix_acl_access): a version, then entries of
  // tag, permissions and ID, little-endian, ordered by tag.
  constexpr std::uint32_t kVersion = 2;
  constexpr std::uint32_t kNoID = 0xffffffff;
  enum : std::uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20 };
  std::string attribute;
  auto put = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) attribute.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  };
  put(kVersion, 4);
  entry(kUserObj, 6, kNoID);
  entry(kUser, 6, uid);
  entry(kGroupObj, 0, kNoID);
  entry(kMask, 6, kNoID);
  entry(kOther, 0, kNoID);
  return ::setxattr(file.c_str(), "system.posix_acl_access", attribute.data(), attribute.size(), 0) == 0;
}

}  // namespace marlowick::testing
