// SPDX-License-Identifier: GPL-3.0-or-later
// The chat exports' benchmarks: a generator of a large chat exported as text and of a large
// JSON export, and the bare passes they are measured against (the text read line by line, the
// JSON through the same SAX parser with nothing done).
//
//   pairloom-bench-chats text MESSAGES FILE     a two-person chat, Android's header shape
//   pairloom-bench-chats json MEGABYTES FILE    a full export: the chat "Boris" and others
//   pairloom-bench-chats lines FILE             bare: count the lines
//   pairloom-bench-chats sax FILE               bare: a SAX pass that keeps nothing
//   pairloom-bench-chats hold FILE              the least a merge that holds its transcript
//                                               does: the file read whole, each line copied
//                                               with CR LF into one held text, then written
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/Random.h"

namespace {

using pairloom::bench::Random;

const char* const kWords[] = {"see",   "you",   "at",    "ten",   "ok",     "yes", "no",
                              "lunch", "today", "later", "again", "thanks", "😀",   "где"};

std::string Sentence(Random& random, int words) {
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i > 0) text += ' ';
    text += kWords[random.Below(sizeof kWords / sizeof *kWords)];
  }
  return text;
}

int Text(long messages, const char* path) {
  std::ofstream out(path, std::ios::binary);
  Random random(1);
  long long t = 1609459200;  // 2021-01-01 00:00 as wall time
  out << "1/1/21, 00:00 - Messages and calls are end-to-end encrypted.\n";
  for (long i = 0; i < messages; ++i) {
    t += 37 + i % 300;
    const long long day = t / 86400, minute = t % 86400 / 60;
    // Civil date from days since 1970 (H. Hinnant's algorithm).
    long long z = day + 719468;
    const long long era = z / 146097, doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2);
    char header[64];
    std::snprintf(header, sizeof header, "%lld/%lld/%02lld, %02lld:%02lld - %s: ", m, d, y % 100,
                  minute / 60, minute % 60, i % 2 ? "Boris" : "Anna");
    out << header << Sentence(random, 3 + static_cast<int>(i % 9));
    if (i % 10 == 0) out << "\n" << Sentence(random, 4);
    out << "\n";
  }
  return out ? 0 : 1;
}

int Json(long megabytes, const char* path) {
  std::ofstream out(path, std::ios::binary);
  Random random(1);
  const long long target = megabytes * 1024 * 1024;
  out << "{\n \"personal_information\": {\"user_id\": 111, \"first_name\": \"Anna\"},\n"
         " \"chats\": {\"list\": [\n";
  long long t = 1609459200;
  long chat = 0;
  while (static_cast<long long>(out.tellp()) < target) {
    // The chat "Boris" is a tenth of the file; the rest are chats with others.
    const bool boris = chat % 10 == 0;
    out << (chat > 0 ? ",\n" : "") << "  {\"name\": \"" << (boris ? "Boris" : "Other ")
        << (boris ? "" : std::to_string(chat))
        << "\", \"type\": \"personal_chat\", \"id\": " << (boris ? 222 : 1000 + chat)
        << ", \"messages\": [\n";
    for (int i = 0; i < 20000; ++i) {
      t += 41;
      const bool own = i % 2 == 0;
      out << (i > 0 ? ",\n" : "") << "   {\"id\": " << i
          << ", \"type\": \"message\", \"date\": \"2021-01-01T00:00:00\", \"date_unixtime\": \""
          << t << "\", \"from\": \"" << (own ? "Anna" : "Boris") << "\", \"from_id\": \"user"
          << (own ? 111 : 222) << "\", \"text\": ";
      if (i % 7 == 0)
        out << "[\"" << Sentence(random, 2) << " \", {\"type\": \"bold\", \"text\": \""
            << Sentence(random, 2) << "\"}]";
      else
        out << "\"" << Sentence(random, 3 + i % 8) << "\"";
      out << ", \"text_entities\": [{\"type\": \"plain\", \"text\": \"x\"}]}";
    }
    out << "\n  ]}";
    ++chat;
  }
  out << "\n ]}\n}\n";
  return out ? 0 : 1;
}

int Lines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  long long lines = 0, bytes = 0;
  while (std::getline(in, line)) {
    ++lines;
    bytes += static_cast<long long>(line.size());
  }
  std::printf("%lld lines, %lld bytes\n", lines, bytes);
  return 0;
}

// Nothing parsed, nothing merged: what is left of a merge of a chat as both sides is the file
// read whole and a transcript of about its size held until the run succeeded, each in fresh
// memory.
int Hold(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 1;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  if (size < 0) return 1;
  // Not cleared first, as the reader's own buffer is not.
  const std::unique_ptr<char[]> bytes(new char[static_cast<std::size_t>(size)]);
  const std::size_t got = std::fread(bytes.get(), 1, static_cast<std::size_t>(size), file);
  std::fclose(file);
  std::string transcript;
  transcript.reserve(got + got / 16);
  for (std::size_t pos = 0; pos < got;) {
    const void* const newline = std::memchr(bytes.get() + pos, '\n', got - pos);
    const std::size_t end =
        newline != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(newline) - bytes.get())
            : got;
    transcript.append(bytes.get() + pos, end - pos);
    transcript.append("\r\n", 2);
    pos = end + 1;
  }
  std::FILE* out = std::fopen("/dev/null", "wb");
  if (out == nullptr) return 1;
  std::fwrite(transcript.data(), 1, transcript.size(), out);
  std::fclose(out);
  std::printf("%zu bytes held\n", transcript.size());
  return 0;
}

int Sax(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 1;
  struct Nothing : nlohmann::json_sax<nlohmann::json> {
    long long events = 0;
    bool null() override { return ++events, true; }
    bool boolean(bool) override { return ++events, true; }
    bool number_integer(number_integer_t) override { return ++events, true; }
    bool number_unsigned(number_unsigned_t) override { return ++events, true; }
    bool number_float(number_float_t, const string_t&) override { return ++events, true; }
    bool string(string_t&) override { return ++events, true; }
    bool binary(binary_t&) override { return ++events, true; }
    bool start_object(std::size_t) override { return ++events, true; }
    bool key(string_t&) override { return ++events, true; }
    bool end_object() override { return ++events, true; }
    bool start_array(std::size_t) override { return ++events, true; }
    bool end_array() override { return ++events, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
  } nothing;
  const bool parsed = nlohmann::json::sax_parse(file, &nothing);
  std::fclose(file);
  std::printf("%lld events\n", nothing.events);
  return parsed ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 4 && std::strcmp(argv[1], "text") == 0) return Text(std::atol(argv[2]), argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "json") == 0) return Json(std::atol(argv[2]), argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "lines") == 0) return Lines(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "sax") == 0) return Sax(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
  std::fprintf(stderr,
               "usage: pairloom-bench-chats text MESSAGES FILE | json MEGABYTES FILE | "
               "lines FILE | sax FILE | hold FILE\n");
  return 2;
}
