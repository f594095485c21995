// The one result type of every reader of untrusted input (machine profiles, key scripts,
// manifests, catalogues, images): a value, or a typed error that says where the input went
// wrong. Readers fail closed: the first problem found is the error, nothing half-read is
// handed back as a value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace kvx::text {

// Where in an input a problem lies. Every field is optional: a reader fills in what it
// knows (a profile its file and key, a key script its line, a catalogue its byte offset).
struct InputLocation {
    std::string file;         // the input's name as the user gave it, "" = unnamed
    uint32_t line = 0;        // 1-based, 0 = unknown
    uint32_t column = 0;      // 1-based within line, 0 = unknown
    std::string key;          // "drives.A.kind", "file[3].method", "" = none
    uint64_t offset = 0;      // byte offset into a binary input
    bool has_offset = false;  // whether offset is meaningful
};

// A reader's error: its own code (an enum, or a plain kind), where it lies, and the text the
// user reads. The text is complete on its own; readers keep their established wording.
template <typename Code>
struct InputError {
    Code code{};
    InputLocation where{};
    std::string message;
};

// Stands for "no value" in Result<Done, E>.
struct Done {};

// A value of T or an error of E. Test with ok() (or as a bool) before value().
template <typename T, typename E>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(state_); }
    E& error() { return std::get<1>(state_); }

  private:
    std::variant<T, E> state_;
};

}  // namespace kvx::text
