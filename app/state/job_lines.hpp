#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// A job's G-code lines held as one text, each line followed by a line feed,
// with the offset where each line starts. A large raster job is millions of
// short lines: one string each would cost several times the text. The text
// is implicitly shared, so it goes out as an upload body without a copy.
class JobLines {
 public:
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const JobLines* lines, std::size_t index) : lines_(lines), index_(index) {}
    std::string_view operator*() const { return (*lines_)[index_]; }
    std::string_view operator[](difference_type n) const { return (*lines_)[index_ + static_cast<std::size_t>(n)]; }
    Iterator& operator++() { return ++index_, *this; }
    Iterator operator++(int) { return {lines_, index_++}; }
    Iterator& operator--() { return --index_, *this; }
    Iterator operator--(int) { return {lines_, index_--}; }
    Iterator& operator+=(difference_type n) { return index_ += static_cast<std::size_t>(n), *this; }
    Iterator& operator-=(difference_type n) { return index_ -= static_cast<std::size_t>(n), *this; }
    friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.index_ <=> b.index_; }

   private:
    const JobLines* lines_ = nullptr;
    std::size_t index_ = 0;
  };

  using value_type = std::string_view;
  using iterator = Iterator;
  using const_iterator = Iterator;

  JobLines() = default;
  // Copies the lines; kept so callers holding one string a line still work.
  JobLines(const std::vector<std::string>& lines);  // NOLINT: implicit on purpose
  JobLines(std::initializer_list<std::string_view> lines);

  // Lines must not hold line feeds: the engine's cleaned lines never do.
  void append(std::string_view line);
  void reserve(std::size_t textBytes, std::size_t lineCount);
  void assign(std::size_t count, std::string_view line);
  void clear();

  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  std::string_view operator[](std::size_t index) const;
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size() - 1]; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // Every line followed by one line feed; empty when there are no lines.
  const QByteArray& text() const { return text_; }
  std::vector<std::string> toVector() const;

  friend bool operator==(const JobLines& a, const JobLines& b) { return a.text_ == b.text_; }
  friend bool operator==(const JobLines& a, const std::vector<std::string>& b);

 private:
  QByteArray text_;
  // 32-bit offsets keep the index at a sixth of a raster job's text; a job
  // past 4 GiB is refused with std::length_error.
  std::vector<std::uint32_t> starts_;
};
