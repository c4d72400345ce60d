#pragma once
// A single-thread shared owner that refuses re-entry: several holders on one
// thread share one object, and only one call chain may use it at a time. A
// callback that finds the object in use defers or skips its work instead of
// failing; nothing here locks or waits.
#include <memory>
#include <optional>
#include <utility>

namespace lattica {

template <class T>
class Exclusive {
 public:
  Exclusive() = default;
  explicit Exclusive(std::unique_ptr<T> value) : cell_(std::make_shared<Cell>(std::move(value))) {}

  // Exclusive use of the object while the guard lives.
  class Use {
   public:
    T& operator*() const { return *cell_->value; }
    T* operator->() const { return cell_->value.get(); }
    ~Use() {
      if (cell_) cell_->in_use = false;
    }
    Use(Use&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Use& operator=(Use&&) = delete;

   private:
    friend class Exclusive;
    explicit Use(typename Exclusive::Cell* cell) : cell_(cell) { cell_->in_use = true; }
    typename Exclusive::Cell* cell_;
  };

  // [main-thread] The object for this call chain, or nothing when it is already
  // in use further up the same chain (or there is none).
  std::optional<Use> try_use() const {
    if (!cell_ || !cell_->value || cell_->in_use) return std::nullopt;
    return Use(cell_.get());
  }
  // [main-thread] Read-only access whether or not the object is in use, for
  // answers that must not fail while a caller further up the chain holds it
  // (a host calling back from inside one of our calls). Only const members are
  // reachable; nothing when there is no object.
  const T* peek() const { return cell_ ? cell_->value.get() : nullptr; }
  bool in_use() const { return cell_ && cell_->in_use; }
  explicit operator bool() const { return cell_ && cell_->value; }

 private:
  struct Cell {
    explicit Cell(std::unique_ptr<T> v) : value(std::move(v)) {}
    std::unique_ptr<T> value;
    bool in_use = false;
  };
  std::shared_ptr<Cell> cell_;
};

}  // namespace lattica
