// SPDX-License-Identifier: GPL-3.0-or-later
// The encryption of an iPhone's backup, as the format documents it: the backup keybag of
// Manifest.plist (tag, big-endian length, value), the passcode key derived from the password
// (PBKDF2-HMAC-SHA256 over DPSL/DPIC, then PBKDF2-HMAC-SHA1 over SALT/ITER; the SHA-1 step alone
// for keybags from before iOS 10.2), the class keys unwrapped with it (RFC 3394), and each file
// decrypted with its own key (AES-256-CBC, zero IV). Every secret lives in SecretBytes, wiped
// before it is freed. OpenSSL's headers are seen only in BackupCrypto.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "exports/Export.h"

namespace pairloom {

// Bytes of a secret in an anonymous mapping of their own, kept out of core dumps, wiped and
// unmapped when they go. Moves, never copies.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);  // zeros; throws EExportUnusable when out of memory
  explicit SecretBytes(std::string_view bytes);
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view View() const { return {reinterpret_cast<const char*>(data_), size_}; }
  // Keeps the first `size` bytes (no more than it holds), wiping the rest.
  void Shorten(std::size_t size);

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

// No password was given for an encrypted backup: the front end words how to give one.
class EBackupPasswordNeeded : public EExportUnusable {
 public:
  using EExportUnusable::EExportUnusable;
};
// The password given does not unlock the backup's keybag.
class EWrongBackupPassword : public EExportUnusable {
 public:
  using EExportUnusable::EExportUnusable;
};

// A class key of the keybag, as stored.
struct WrappedClassKey {
  std::uint32_t wrap = 0;  // 2: wrapped with the passcode key
  std::string wrappedKey;  // WPKY: 40 bytes for a 32-byte key
};

struct BackupKeybag {
  std::string salt;                                  // SALT
  std::uint32_t iterations = 0;                      // ITER
  std::string doubleSalt;                            // DPSL, "" before iOS 10.2
  std::uint32_t doubleIterations = 0;                // DPIC
  std::map<std::uint32_t, WrappedClassKey> classes;  // by protection class
};

// The keybag's bytes parsed; a truncated or inconsistent one: EExportUnusable naming `source`.
BackupKeybag ParseBackupKeybag(std::string_view bytes, const std::string& source);

// The unwrapped class keys by protection class.
using ClassKeys = std::map<std::uint32_t, SecretBytes>;

// The passcode key derived from `password`, and the class keys unwrapped with it. A password
// that unwraps none: EWrongBackupPassword. This is the slow step: the rounds are the keybag's.
ClassKeys UnlockBackupKeybag(const BackupKeybag& keybag, std::string_view password,
                             const std::string& source, const ParseProgress& progress = {});

// A wrapped file key (ManifestKey, a file's EncryptionKey): a 4-byte little-endian protection
// class, then the key wrapped with that class's key. Unwrapped; EExportUnusable when it is
// malformed or its class is not unlocked, naming `source`.
SecretBytes UnwrapFileKey(std::string_view wrapped, const ClassKeys& keys,
                          const std::string& source);

// The file at `path` decrypted into memory with AES-256-CBC, zero IV, read a piece at a time so
// that only the plaintext is held whole; cut to `size`, the size the backup's manifest gives
// (or, with none, its PKCS#7 padding taken off where it has some). Unreadable, a length that is
// no multiple of the block, or a size larger than the file: EExportUnusable naming `source`.
// The progress follows the bytes read.
inline constexpr std::uint64_t kSizeUnknown = ~std::uint64_t{0};
SecretBytes DecryptFile(const std::string& path, const SecretBytes& key, std::uint64_t size,
                        const std::string& source, const ParseProgress& progress = {});

// The password of encrypted backups for one run, asked for when a backup first needs it, and
// the class keys it unlocked, kept until this goes, so that a run derives them once per
// backup (a refusal is kept too, so that the password is asked once), and the files decrypted
// with them, so that each is decrypted once a run. The password itself is
// wiped as soon as the keys are derived; the derivation's progress, in rounds, goes to
// `progress`. Not thread-safe.
class BackupSecrets {
 public:
  // Returns the password of the backup in `folder` (`description` names its device and date),
  // or empty for none.
  using PasswordSource =
      std::function<SecretBytes(const std::string& folder, const std::string& description)>;
  explicit BackupSecrets(PasswordSource source = {}, ParseProgress progress = {})
      : source_(std::move(source)), progress_(std::move(progress)) {}

  // The class keys of the backup in `folder`, unlocked with the password asked for.
  // No password: EBackupPasswordNeeded; a wrong one: EWrongBackupPassword.
  const ClassKeys& KeysFor(const std::string& folder, const BackupKeybag& keybag,
                           const std::string& description);

  // The file at `path` as decrypted once in this run by `decrypt`, so that the reads of one
  // opening (the region of its numbers, its listing, its conversation) decrypt it once; wiped
  // when this and the last reader have let it go.
  std::shared_ptr<SecretBytes> Decrypted(const std::string& path,
                                         const std::function<SecretBytes()>& decrypt);
  // Lets the decrypted files go (each wiped once its last reader lets it go too), the keys
  // kept: for a holder that keeps these between runs, so that a whole database is not held
  // decrypted meanwhile.
  void ForgetFiles() { decrypted_.clear(); }

 private:
  PasswordSource source_;
  ParseProgress progress_;
  std::map<std::string, ClassKeys> unlocked_;   // by backup folder
  std::map<std::string, std::string> refused_;  // by backup folder: why, for a wrong password
  std::map<std::string, std::string> missing_;  // by backup folder: why, for none given
  std::map<std::string, std::shared_ptr<SecretBytes>> decrypted_;  // by the file's path
};

}  // namespace pairloom
