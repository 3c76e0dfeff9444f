// SPDX-License-Identifier: GPL-3.0-or-later
// pairloom-bench-sax: a bare SAX pass over an XML file, by libxml2's push parser or by expat,
// fed in the same 256 KiB chunks as the backup reader, doing nothing but count the elements.
// The floor of any streaming reader of a backup, and the measure the parser was chosen by.
//
// Usage: pairloom-bench-sax libxml2|expat FILE
#include <expat.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChunk = 256 * 1024;

template <typename Feed>
bool ReadInChunks(const char* path, Feed feed) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    return false;
  }
  std::vector<char> buffer(kChunk);
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      std::perror(path);
      ok = false;
      break;
    }
    if (!feed(buffer.data(), static_cast<std::size_t>(got), got == 0)) {
      ok = false;
      break;
    }
    if (got == 0) break;
  }
  close(fd);
  return ok;
}

std::size_t elements = 0;

void OnLibxmlStart(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                   int, const xmlChar**) {
  ++elements;
}
void OnLibxmlError(void*, xmlErrorPtr error) {
  if (error->level == XML_ERR_FATAL) {
    std::fprintf(stderr, "line %d: %s", error->line, error->message);
  }
}

bool Libxml2(const char* path) {
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = OnLibxmlStart;
  handler.serror = OnLibxmlError;
  xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, path);
  xmlCtxtUseOptions(parser, XML_PARSE_HUGE | XML_PARSE_NOENT | XML_PARSE_NONET);
  const bool ok = ReadInChunks(path, [&](const char* data, std::size_t size, bool final) {
    return xmlParseChunk(parser, data, static_cast<int>(size), final ? 1 : 0) == 0;
  });
  xmlFreeParserCtxt(parser);
  return ok;
}

void OnExpatStart(void*, const XML_Char*, const XML_Char**) { ++elements; }

bool Expat(const char* path) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetStartElementHandler(parser, OnExpatStart);
  const bool ok = ReadInChunks(path, [&](const char* data, std::size_t size, bool final) {
    if (XML_Parse(parser, data, static_cast<int>(size), final ? 1 : 0) != XML_STATUS_ERROR) {
      return true;
    }
    std::fprintf(stderr, "line %lu: %s\n", XML_GetCurrentLineNumber(parser),
                 XML_ErrorString(XML_GetErrorCode(parser)));
    return false;
  });
  XML_ParserFree(parser);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: pairloom-bench-sax libxml2|expat FILE\n", stderr);
    return 2;
  }
  const std::string parser = argv[1];
  bool ok;
  if (parser == "libxml2") {
    ok = Libxml2(argv[2]);
  } else if (parser == "expat") {
    ok = Expat(argv[2]);
  } else {
    std::fputs("usage: pairloom-bench-sax libxml2|expat FILE\n", stderr);
    return 2;
  }
  std::printf("%zu elements\n", elements);
  return ok ? 0 : 1;
}
