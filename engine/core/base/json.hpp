#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/base64.hpp"
#include "core/base/json_result.hpp"
#include "core/base/json_text.hpp"
#include "core/base/json_value.hpp"
#include "core/base/json_writer.hpp"
#include "core/design/geom.hpp"

// The engine's one JSON layer: records read the same over the bytes of a JSON
// text (json_text) and over an already parsed value (json_value), and written
// as value trees (json_writer). Records declare their keys once (json::record)
// and both readers and the writer follow that table. Including this header
// brings the whole layer.
namespace json {

// ---------------------------------------------------------------- reading

// A source of JSON values, read in order: the text reader pulls them straight
// from the bytes, the value reader walks a parsed tree. Every method that meets
// anything but what it wants fails: it throws the failure, which read_text
// and read_value turn into their Result (the text reader's messages end with
// " at line L column C", counted in bytes from 1).
class Input {
 public:
  enum class Ahead { object, array, other };

  // Numbers. An integer is taken where a float is wanted, never the reverse.
  virtual double f64() = 0;
  virtual std::int64_t i64() = 0;
  virtual std::uint64_t u64() = 0;
  virtual bool boolean() = 0;
  // A text; the view is valid until the next call, held by `scratch` or the input.
  virtual std::string_view string(std::string& scratch) = 0;
  // Takes a null and answers true, or answers false and leaves the value ahead.
  virtual bool null() = 0;

  virtual Ahead ahead() = 0;
  // An array, element by element: next_element() is true while one is ahead
  // and false once the array has ended. `expected` names the wanted value in
  // the message when no array is ahead.
  virtual void begin_array(std::string_view expected) = 0;
  virtual bool next_element() = 0;
  // Ends an array of fixed length after its `count` elements were read; fails
  // when more follow.
  virtual void end_tuple(std::size_t count) = 0;
  // An object, member by member: next_key() gives each key with its value
  // ahead, then nothing once the object has ended. The key is valid until the
  // next call.
  virtual void begin_object(std::string_view expected) = 0;
  virtual std::optional<std::string_view> next_key(std::string& scratch) = 0;
  // Drops the value ahead, whatever it is.
  virtual void skip() = 0;

  // An enumeration of plain texts, also given as {"text": null}; answers the
  // index of its text in `texts`.
  virtual std::size_t unit_variant(std::span<const std::string_view> texts) = 0;
  // An enumeration whose members carry a record, given as {"text": payload}:
  // answers the member's index with the payload ahead; end_variant() closes it.
  virtual std::size_t begin_variant(std::span<const std::string_view> texts) = 0;
  virtual void end_variant() = 0;

  // Fails with "invalid type: <what is ahead>, expected <expected>".
  [[noreturn]] virtual void wrong_type(std::string_view expected) = 0;
  // Fails with the message (and, in the text reader, the position).
  [[noreturn]] virtual void fail(std::string_view message) = 0;

 protected:
  ~Input() = default;
};

// Reads one T from the whole text (white space around it allowed), through
// the `read(Input&, T&)` overload for T.
template <class T>
Result<T> read_text(std::string_view text);
// Reads one T from a parsed value (a command argument).
template <class T>
Result<T> read_value(const Value& value);

// ------------------------------------------- values: read(Input&, T&), write(T)
// Other modules add overloads for their records in the records' own namespace
// (argument-dependent lookup finds them there), so that lists, optional
// values, maps and record fields of them work as below. A record is declared
// once and serves both readers and the writer:
//
//   constexpr auto rotary_record = json::record<Rotary>({"RotarySettings"},
//       json::required<&Rotary::enabled>("enabled"),
//       json::defaulted<&Rotary::diameter>("diameter"));
//   void read(json::Input& in, Rotary& t) { t = json::read_record(in, rotary_record, {}); }
//   json::Value write(const Rotary& r) { return json::write_record(rotary_record, r); }
//
//   json::Result<Rotary> r = json::read_value<Rotary>(arguments["rotary"]);

void read(Input& input, double& target);
void read(Input& input, std::int64_t& target);
void read(Input& input, std::uint64_t& target);
void read(Input& input, bool& target);
void read(Input& input, std::string& target);
// [x, y] and [width, height].
void read(Input& input, geom::Point& target);
void read(Input& input, geom::Size& target);
// [x, y, width, height].
void read(Input& input, geom::Rect& target);
template <class T>
void read(Input& input, std::vector<T>& target);
// Null or absent is none.
template <class T>
void read(Input& input, std::optional<T>& target);
// An object of entries; of a key given twice the later entry wins.
template <class T>
void read(Input& input, std::map<std::string, T>& target);
template <class T>
void read(Input& input, std::unordered_map<std::string, T>& target);

Value write(double value);
Value write(std::int64_t value);
Value write(std::uint64_t value);
Value write(bool value);
Value write(const std::string& value);
Value write(const geom::Point& point);
Value write(const geom::Size& size);
Value write(const geom::Rect& box);
template <class T>
Value write(const std::vector<T>& list);
template <class T>
Value write(const std::map<std::string, T>& map);

// ---------------------------------------------------------------- records

namespace detail {
template <class T>
struct member_pointer;
template <class R, class T>
struct member_pointer<T R::*> {
  using record = R;
  using type = T;
};
template <auto Member>
using record_of = typename member_pointer<decltype(Member)>::record;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace detail

// One key of a record, bound to one member.
template <class R>
struct Field {
  std::string_view key;
  bool required;
  void (*read)(Input& input, R& record);
  // Adds the member to `object` under `key`; an absent optional member adds nothing.
  void (*write)(const R& record, Value& object, std::string_view key);
};

namespace detail {
template <auto Member>
constexpr Field<record_of<Member>> field(std::string_view key, bool required) {
  using R = record_of<Member>;
  return {key, required, [](Input& input, R& target) { read(input, target.*Member); },
          [](const R& source, Value& object, std::string_view name) {
            const auto& member = source.*Member;
            if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>) {
              if (member) object.emplace(name, write(*member));
            } else {
              object.emplace(name, write(member));
            }
          }};
}
}  // namespace detail

// A key that must be given.
template <auto Member>
constexpr Field<detail::record_of<Member>> required(std::string_view key) {
  return detail::field<Member>(key, true);
}
// A key that keeps the record's starting value when it is absent.
template <auto Member>
constexpr Field<detail::record_of<Member>> defaulted(std::string_view key) {
  return detail::field<Member>(key, false);
}

// What messages call a record: "struct Placement" or, for the payload of an
// enumeration member, "struct variant ShapeContent::Text".
struct RecordName {
  std::string_view name;
  bool variant = false;
};

// A record's keys in key-table order: the order in which missing keys are
// looked up and values stand in the array form.
template <class R, std::size_t N>
struct Record {
  static_assert(N <= 64, "required keys are kept as bits");
  RecordName name;
  std::array<std::string_view, N> keys;
  std::uint64_t required = 0;  // bit i: key i is required
  std::array<void (*)(Input&, R&), N> readers;
  std::array<void (*)(const R&, Value&, std::string_view), N> writers;
};

template <class R, class... More>
constexpr Record<R, 1 + sizeof...(More)> record(RecordName name, Field<R> first, More... more) {
  const std::array<Field<R>, 1 + sizeof...(More)> fields{first, more...};
  Record<R, 1 + sizeof...(More)> table{name, {}, 0, {}, {}};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    table.keys[i] = fields[i].key;
    if (fields[i].required) table.required |= std::uint64_t{1} << i;
    table.readers[i] = fields[i].read;
    table.writers[i] = fields[i].write;
  }
  return table;
}

namespace detail {
struct Keys {
  RecordName name;
  std::span<const std::string_view> keys;
  std::uint64_t required;
};
using ReadMember = void (*)(void* context, std::size_t index);
// Reads a record in object or array form, calling read_member for each key
// given; unknown keys are skipped, a repeated or missing key fails.
void read_members(Input& input, const Keys& keys, ReadMember read_member, void* context);
}  // namespace detail

// Reads the record ahead over `start`, which holds the values of absent keys.
template <class R, std::size_t N>
R read_record(Input& input, const Record<R, N>& table, R start) {
  struct Context {
    Input& input;
    const Record<R, N>& table;
    R& target;
  } context{input, table, start};
  detail::read_members(input, {table.name, table.keys, table.required},
                       [](void* c, std::size_t index) {
                         auto& ctx = *static_cast<Context*>(c);
                         ctx.table.readers[index](ctx.input, ctx.target);
                       },
                       &context);
  return start;
}

// The record as an object holding every key, but absent optional members.
template <class R, std::size_t N>
Value write_record(const Record<R, N>& table, const R& record) {
  Value object = Value::object();
  for (std::size_t i = 0; i < N; ++i) table.writers[i](record, object, table.keys[i]);
  return object;
}

// ---------------------------------------------------------------- templates

template <class T>
void read(Input& input, std::vector<T>& target) {
  target.clear();
  input.begin_array("a sequence");
  while (input.next_element()) read(input, target.emplace_back());
}

template <class T>
void read(Input& input, std::optional<T>& target) {
  if (input.null()) {
    target.reset();
    return;
  }
  read(input, target.emplace());
}

namespace detail {
template <class Map>
void read_map(Input& input, Map& target) {
  target.clear();
  input.begin_object("a map");
  std::string scratch;
  while (const auto key = input.next_key(scratch)) {
    std::string name(*key);
    read(input, target[std::move(name)]);
  }
}
}  // namespace detail

template <class T>
void read(Input& input, std::map<std::string, T>& target) {
  detail::read_map(input, target);
}

template <class T>
void read(Input& input, std::unordered_map<std::string, T>& target) {
  detail::read_map(input, target);
}

template <class T>
Value write(const std::vector<T>& list) {
  Value array = Value::array();
  auto& elements = array.get_ref<Value::array_t&>();
  elements.reserve(list.size());
  for (const T& element : list) elements.push_back(write(element));
  return array;
}

template <class T>
Value write(const std::map<std::string, T>& map) {
  Value object = Value::object();
  for (const auto& [key, value] : map) object.emplace(key, write(value));
  return object;
}

template <class T>
Result<T> read_text(std::string_view text) {
  T target{};
  auto error = detail::read_text(
      text, [](Input& input, void* t) { read(input, *static_cast<T*>(t)); }, &target);
  if (error) return Result<T>::failure(std::move(*error));
  return target;
}

template <class T>
Result<T> read_value(const Value& value) {
  T target{};
  auto error = detail::read_value(
      value, [](Input& input, void* t) { read(input, *static_cast<T*>(t)); }, &target);
  if (error) return Result<T>::failure(std::move(*error));
  return target;
}

}  // namespace json
