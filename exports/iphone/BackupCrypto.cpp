// SPDX-License-Identifier: GPL-3.0-or-later
#include "exports/iphone/BackupCrypto.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/OsServices.h"

namespace pairloom {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kWrappedKeyBytes = kKeyBytes + 8;
constexpr std::size_t kBlock = 16;
// A backup's keybag is a few hundred bytes.
constexpr std::size_t kKeybagBytesAtMost = 1 << 20;
// Real keybags ask for ten million rounds at most; more is no backup's, and would only hold the
// run for hours.
constexpr std::uint32_t kRoundsAtMost = 100'000'000;
// Derivations of fewer rounds take too little time to be worth a progress bar.
constexpr std::uint32_t kRoundsShownFrom = 200'000;
// The rounds timed first to tell the progress of a long derivation.
constexpr std::uint32_t kRoundsTimed = 20'000;
// Files are read and decrypted in pieces of this many bytes (a multiple of the block).
constexpr std::size_t kPieceBytes = 4 << 20;
// The class whose key is wrapped with the passcode key in a backup's keybag.
constexpr std::uint32_t kWrappedWithPasscode = 2;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;

CipherContext NewContext() {
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context) throw EExportUnusable("out of memory for decryption");
  return context;
}

std::uint32_t BigEndian32(std::string_view bytes) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3]));
}

// PBKDF2 of 32 bytes. A long one runs beside the calling thread, which tells its progress from
// the pace of a short one timed first: OpenSSL's derivation says nothing while it runs.
SecretBytes Pbkdf2(std::string_view password, std::string_view salt, std::uint32_t rounds,
                   const EVP_MD* digest, const ParseProgress& progress) {
  SecretBytes key(kKeyBytes);
  const auto derive = [&](std::uint32_t count, unsigned char* out) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()),
                             static_cast<int>(salt.size()), static_cast<int>(count), digest,
                             static_cast<int>(kKeyBytes), out) == 1;
  };
  bool derived = false;
  if (!progress || rounds < kRoundsShownFrom) {
    derived = derive(rounds, key.data());
  } else {
    SecretBytes trial(kKeyBytes);
    const auto started = std::chrono::steady_clock::now();
    derive(kRoundsTimed, trial.data());
    const double perRound =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
        kRoundsTimed;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread worker([&] {
      const bool result = derive(rounds, key.data());
      const std::lock_guard<std::mutex> lock(mutex);
      derived = result;
      done = true;
      finished.notify_one();
    });
    const auto began = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(200), [&] { return done; })) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      const double estimate = perRound > 0 ? seconds / perRound : 0;
      const auto shown = static_cast<std::uint64_t>(std::min(estimate, rounds * 0.99));
      lock.unlock();
      try {
        progress(shown, rounds);
      } catch (...) {
        worker.join();
        throw;
      }
      lock.lock();
    }
    lock.unlock();
    worker.join();
    progress(rounds, rounds);
  }
  if (!derived) throw EExportUnusable("the backup's key could not be derived");
  return key;
}

}  // namespace

SecretBytes::SecretBytes(std::size_t size) : size_(size) {
  if (size == 0) return;
  mapped_ = size;
  void* mapping =
      mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    size_ = mapped_ = 0;
    throw EExportUnusable("no memory for " + std::to_string(size) + " bytes to decrypt into");
  }
  madvise(mapping, mapped_, MADV_DONTDUMP);
  data_ = static_cast<unsigned char*>(mapping);
}

SecretBytes::SecretBytes(std::string_view bytes) : SecretBytes(bytes.size()) {
  std::copy(bytes.begin(), bytes.end(), data_);
}

SecretBytes::~SecretBytes() {
  if (data_ == nullptr) return;
  OPENSSL_cleanse(data_, mapped_);
  munmap(data_, mapped_);
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
  other.data_ = nullptr;
  other.size_ = other.mapped_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    SecretBytes gone(std::move(*this));
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.size_ = other.mapped_ = 0;
  }
  return *this;
}

void SecretBytes::Shorten(std::size_t size) {
  if (size >= size_) return;
  OPENSSL_cleanse(data_ + size, size_ - size);
  size_ = size;
}

BackupKeybag ParseBackupKeybag(std::string_view bytes, const std::string& source) {
  const auto malformed = [&source](const std::string& why) {
    return EExportUnusable("'" + source + "': the backup's keybag is malformed: " + why);
  };
  if (bytes.size() > kKeybagBytesAtMost) throw malformed("it is too large");
  BackupKeybag keybag;
  int uuids = 0;
  WrappedClassKey current;
  // Whether a class key's CLAS came yet, and its number (a flag and a number rather than an
  // optional, whose value an optimising compiler takes for unset on some paths).
  bool classGiven = false;
  std::uint32_t currentClass = 0;
  const auto keep = [&] {
    if (classGiven && !current.wrappedKey.empty()) keybag.classes[currentClass] = current;
    current = {};
    classGiven = false;
  };
  while (!bytes.empty()) {
    if (bytes.size() < 8) throw malformed("a tag is cut short");
    const std::string_view tag = bytes.substr(0, 4);
    const std::uint32_t length = BigEndian32(bytes.substr(4, 4));
    bytes.remove_prefix(8);
    if (length > bytes.size())
      throw malformed("the value of " + std::string(tag) + " is cut short");
    const std::string_view value = bytes.substr(0, length);
    bytes.remove_prefix(length);
    const auto number = [&]() -> std::uint32_t {
      if (value.size() != 4) throw malformed(std::string(tag) + " is no 4-byte number");
      return BigEndian32(value);
    };
    // The first UUID is the keybag's own; each one after it opens a class key.
    if (tag == "UUID") {
      if (++uuids > 1) keep();
    } else if (uuids <= 1) {
      if (tag == "SALT") keybag.salt = value;
      if (tag == "ITER") keybag.iterations = number();
      if (tag == "DPSL") keybag.doubleSalt = value;
      if (tag == "DPIC") keybag.doubleIterations = number();
    } else {
      if (tag == "CLAS") {
        currentClass = number();
        classGiven = true;
      }
      if (tag == "WRAP") current.wrap = number();
      if (tag == "WPKY") current.wrappedKey = value;
    }
  }
  keep();
  if (keybag.salt.empty() || keybag.iterations == 0) throw malformed("it has no SALT or ITER");
  if (!keybag.doubleSalt.empty() && keybag.doubleIterations == 0)
    throw malformed("it has DPSL without DPIC");
  if (keybag.iterations > kRoundsAtMost || keybag.doubleIterations > kRoundsAtMost)
    throw malformed("it asks for more rounds than any backup's");
  if (keybag.classes.empty()) throw malformed("it holds no class key");
  return keybag;
}

namespace {

// RFC 3394 key unwrap of `wrapped` with `kek`; nullopt where the integrity check fails.
std::optional<SecretBytes> UnwrapKey(std::string_view wrapped, const unsigned char* kek) {
  if (wrapped.size() != kWrappedKeyBytes) return std::nullopt;
  const CipherContext context = NewContext();
  EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  SecretBytes key(kWrappedKeyBytes);
  int written = 0, tail = 0;
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_wrap(), nullptr, kek, nullptr) != 1 ||
      EVP_DecryptUpdate(context.get(), key.data(), &written,
                        reinterpret_cast<const unsigned char*>(wrapped.data()),
                        static_cast<int>(wrapped.size())) != 1 ||
      EVP_DecryptFinal_ex(context.get(), key.data() + written, &tail) != 1 ||
      static_cast<std::size_t>(written + tail) != kKeyBytes)
    return std::nullopt;
  key.Shorten(kKeyBytes);
  return key;
}

SecretBytes PasscodeKey(std::string_view password, const BackupKeybag& keybag,
                        const ParseProgress& progress) {
  if (keybag.doubleSalt.empty())
    return Pbkdf2(password, keybag.salt, keybag.iterations, EVP_sha1(), progress);
  const SecretBytes first =
      Pbkdf2(password, keybag.doubleSalt, keybag.doubleIterations, EVP_sha256(), progress);
  return Pbkdf2(first.View(), keybag.salt, keybag.iterations, EVP_sha1(), {});
}

}  // namespace

ClassKeys UnlockBackupKeybag(const BackupKeybag& keybag, std::string_view password,
                             const std::string& source, const ParseProgress& progress) {
  const SecretBytes passcodeKey = PasscodeKey(password, keybag, progress);
  ClassKeys keys;
  for (const auto& [protectionClass, wrapped] : keybag.classes) {
    if (wrapped.wrap != kWrappedWithPasscode) continue;
    std::optional<SecretBytes> key = UnwrapKey(wrapped.wrappedKey, passcodeKey.data());
    // One key that fails the check means the password is not the backup's.
    if (!key)
      throw EWrongBackupPassword("the password does not open '" + source + "'",
                                 {ExportFailure::Kind::kWrongBackupPassword, source});
    keys.emplace(protectionClass, std::move(*key));
  }
  if (keys.empty())
    throw EExportUnusable("'" + source + "': the backup's keybag holds no key a password opens");
  return keys;
}

SecretBytes UnwrapFileKey(std::string_view wrapped, const ClassKeys& keys,
                          const std::string& source) {
  if (wrapped.size() != 4 + kWrappedKeyBytes)
    throw EExportUnusable("'" + source + "': a file's key is " + std::to_string(wrapped.size()) +
                          " bytes, not " + std::to_string(4 + kWrappedKeyBytes));
  const auto byte = [&wrapped](int i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wrapped[i]));
  };
  const std::uint32_t protectionClass = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  const auto classKey = keys.find(protectionClass);
  if (classKey == keys.end())
    throw EExportUnusable("'" + source + "': a file is of protection class " +
                          std::to_string(protectionClass) + ", whose key the keybag lacks");
  std::optional<SecretBytes> key = UnwrapKey(wrapped.substr(4), classKey->second.data());
  if (!key) throw EExportUnusable("'" + source + "': a file's key does not unwrap");
  return std::move(*key);
}

SecretBytes DecryptFile(const std::string& path, const SecretBytes& key, std::uint64_t size,
                        const std::string& source, const ParseProgress& progress) {
  if (key.size() != kKeyBytes)
    throw EExportUnusable("'" + source + "': a file's key is no AES-256 key");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    throw EExportUnusable("cannot read '" + path + "' of '" + source +
                          "': " + SysErrorMessage(errno));
  const std::unique_ptr<int, void (*)(int*)> closing(new int(fd), [](int* d) {
    close(*d);
    delete d;
  });
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    throw EExportUnusable("'" + path + "' of '" + source + "' is no file");
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (length % kBlock != 0)
    throw EExportUnusable("'" + path + "' of '" + source +
                          "' is no encrypted file: its length is no multiple of 16");
  if (size != kSizeUnknown && size > length)
    throw EExportUnusable("'" + path + "' of '" + source + "' is shorter than the backup says");
  SecretBytes plain(static_cast<std::size_t>(length));
  const CipherContext context = NewContext();
  static const unsigned char kZeroIv[kBlock] = {};
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), kZeroIv) != 1)
    throw EExportUnusable("'" + source + "': decryption could not start");
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  std::vector<unsigned char> piece(kPieceBytes);
  std::uint64_t done = 0;
  while (done < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, length - done));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t read =
          pread(fd, piece.data() + got, want - got, static_cast<off_t>(done + got));
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0)
        throw EExportUnusable("cannot read '" + path + "' of '" + source + "': " +
                              (read < 0 ? SysErrorMessage(errno) : std::string("cut short")));
      got += static_cast<std::size_t>(read);
    }
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), plain.data() + done, &written, piece.data(),
                          static_cast<int>(want)) != 1 ||
        static_cast<std::size_t>(written) != want)
      throw EExportUnusable("'" + source + "': '" + path + "' does not decrypt");
    done += want;
    if (progress) progress(done, length);
  }
  OPENSSL_cleanse(piece.data(), piece.size());
  if (size != kSizeUnknown) {
    plain.Shorten(static_cast<std::size_t>(size));
  } else if (!plain.empty()) {
    const unsigned pad = plain.data()[plain.size() - 1];
    bool padded = pad >= 1 && pad <= kBlock;
    for (unsigned i = 1; padded && i <= pad; ++i) padded = plain.data()[plain.size() - i] == pad;
    if (padded) plain.Shorten(plain.size() - pad);
  }
  return plain;
}

const ClassKeys& BackupSecrets::KeysFor(const std::string& folder, const BackupKeybag& keybag,
                                        const std::string& description) {
  if (const auto found = unlocked_.find(folder); found != unlocked_.end()) return found->second;
  if (const auto found = refused_.find(folder); found != refused_.end())
    throw EWrongBackupPassword(found->second);
  if (const auto found = missing_.find(folder); found != missing_.end())
    throw EBackupPasswordNeeded(found->second,
                                {ExportFailure::Kind::kEncryptedBackup, folder, 0, 0, description});
  SecretBytes password = source_ ? source_(folder, description) : SecretBytes();
  if (password.empty()) {
    const std::string why = "'" + folder + "' is an encrypted iPhone backup (" + description +
                            "), and no password was given for it";
    missing_.emplace(folder, why);
    // Told apart as the backup's refusal without any secrets is, for a front end's own words.
    throw EBackupPasswordNeeded(why,
                                {ExportFailure::Kind::kEncryptedBackup, folder, 0, 0, description});
  }
  try {
    ClassKeys keys = UnlockBackupKeybag(keybag, password.View(), folder, progress_);
    return unlocked_.emplace(folder, std::move(keys)).first->second;
  } catch (const EWrongBackupPassword& e) {
    refused_.emplace(folder, e.Message());
    throw;
  }
}

std::shared_ptr<SecretBytes> BackupSecrets::Decrypted(const std::string& path,
                                                      const std::function<SecretBytes()>& decrypt) {
  std::shared_ptr<SecretBytes>& file = decrypted_[path];
  if (!file) file = std::make_shared<SecretBytes>(decrypt());
  return file;
}

}  // namespace pairloom
