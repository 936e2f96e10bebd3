// A settings text holding a password, whatever surrounds it: the reader's error text must never
// contain the password.
//
// The input is four parts split at NUL bytes: lines before the password's line, what stands
// before the password's key on its line, a spec (key form, separator, value form, header form,
// then the password's characters) and what follows the value. With a password table's header
// the key is an ordinary one right after the header, and nothing comes before. The password is at
// least four characters long, holds one non-ASCII character (no fixed message of the reader has
// one, so a match can only be copied from the text) and occurs nowhere else in the text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "nul_parts.hpp"

namespace {

constexpr std::array<std::string_view, 8> kKeys = {
    "password",     "\"password\"",       "'password'", "broker.password",
    "Old_Password", "\"pass\\u0077ord\"", "PASSWORD",   "pw.password.x"};
constexpr std::array<std::string_view, 4> kHeaders = {"[broker.password]", "[password]",
                                                      "[[x.Password]]", "[\"pass\\u0077ord\"]"};
constexpr std::array<std::string_view, 5> kSeparators = {" = ", "=", " ", "\t=  ", " =\t"};
enum Form { Basic, Literal, MultiBasic, MultiLiteral, Bare, InArray, InTable, kForms };
constexpr std::array<std::string_view, 5> kNonAscii = {"\u00e9", "\u00df", "\u0436", "\u20ac",
                                                       "\U0001F511"};

bool allowed(char c, Form form) {
  if (c < 0x20 || c == 0x7F) return false;
  switch (form) {
    case Basic:
    case MultiBasic:
    case InArray:
    case InTable:
      return c != '"' && c != '\\';
    case Literal:
    case MultiLiteral:
      return c != '\'';
    case Bare:
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_' || c == '-' || c == '+' || c == ':' || c == '@' || c == '!';
    default:
      return false;
  }
}

std::string password_from(std::string_view bytes, Form form) {
  std::string password;
  std::size_t chars = 0;
  bool non_ascii = false;
  for (const char b : bytes) {
    if (chars == 24) break;
    const auto u = static_cast<unsigned char>(b);
    if (u >= 0xF0) {
      password += kNonAscii[u % kNonAscii.size()];
      non_ascii = true;
    } else if (allowed(static_cast<char>(u & 0x7F), form)) {
      password.push_back(static_cast<char>(u & 0x7F));
    } else {
      continue;
    }
    ++chars;
  }
  while (chars < 4) {
    password.push_back('q');
    ++chars;
  }
  if (!non_ascii) password += kNonAscii[bytes.size() % kNonAscii.size()];
  return password;
}

std::string value_text(const std::string& password, Form form) {
  switch (form) {
    case Basic:
      return "\"" + password + "\"";
    case Literal:
      return "'" + password + "'";
    case MultiBasic:
      return "\"\"\"" + password + "\"\"\"";
    case MultiLiteral:
      return "'''" + password + "'''";
    case Bare:
      return password;
    case InArray:
      return "[\"" + password + "\"]";
    case InTable:
      return "{ a = \"" + password + "\" }";
    default:
      return password;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = split_at_nuls(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parts.size() < 3) return 0;
  const std::string_view before_lines = parts[0];
  std::string line_start(parts[1]);
  std::erase(line_start, '\n');
  const std::string_view spec = parts[2];
  const std::string_view after = parts.size() > 3 ? parts[3] : std::string_view{};
  // Digits pick the first choices, so seeds stay readable.
  auto pick = [&](std::size_t i, std::size_t n) -> std::size_t {
    return i < spec.size() ? static_cast<unsigned char>(spec[i] - '0') % n : 0;
  };
  const auto form = static_cast<Form>(pick(2, kForms));
  const std::size_t header = pick(3, kHeaders.size() + 1);
  const std::string password =
      password_from(spec.size() > 4 ? spec.substr(4) : std::string_view{}, form);

  std::string text;
  if (header > 0) {
    // A key of a password table holds a password too; only while the header counts, so nothing
    // may come before it.
    text += kHeaders[header - 1];
    text += pick(0, 2) == 0 ? "\n" : " ";
    text += "k";
  } else {
    text += before_lines;
    text += line_start;
    text += kKeys[pick(0, kKeys.size())];
  }
  text += kSeparators[pick(1, kSeparators.size())];
  const std::string value = value_text(password, form);
  const std::size_t at = text.size() + value.find(password);
  text += value;
  text += after;
  // Only the inserted password may match: a password that also stands in another key or value
  // would be shown legitimately.
  const std::size_t found = text.find(password);
  if (found == std::string::npos || text.find(password, found + 1) != std::string::npos ||
      found != at)
    return 0;

  const auto config = kv::config_from_toml_text(text);
  if (!config && config.error().find(password) != std::string::npos) {
    // Run on one input to see the case.
    std::fprintf(stderr, "password: %s\n--- text ---\n%s\n--- error ---\n%s\n", password.c_str(),
                 text.c_str(), config.error().c_str());
    __builtin_trap();
  }
  return 0;
}
