#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kx::modbus {

/// The slave's holding registers: a shared handle to one vector of 16-bit words behind a plain
/// mutex. Copies share the same words; the words go when the last handle does. Thread-safe: every
/// access goes through `lock()`, which is held for one short step and never across a suspension.
class RegisterBank {
 public:
  /// Exclusive access to the words for as long as the guard lives.
  class Guard {
   public:
    std::span<std::uint16_t> words() const noexcept { return *words_; }
    std::size_t size() const noexcept { return words_->size(); }

   private:
    friend class RegisterBank;
    Guard(std::mutex& m, std::vector<std::uint16_t>& w) : lock_(m), words_(&w) {}
    std::unique_lock<std::mutex> lock_;
    std::vector<std::uint16_t>* words_;
  };

  /// A new bank of `register_count` words, all 0.
  explicit RegisterBank(std::size_t register_count) : shared_(std::make_shared<Shared>(register_count)) {}

  /// Blocks until no other holder is inside; the words stay consistent for every holder.
  Guard lock() const { return Guard(shared_->mutex, shared_->words); }

  /// True when both handles refer to the same words.
  bool same_bank(const RegisterBank& other) const noexcept { return shared_ == other.shared_; }

 private:
  struct Shared {
    explicit Shared(std::size_t n) : words(n, 0) {}
    std::mutex mutex;
    std::vector<std::uint16_t> words;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace kx::modbus
