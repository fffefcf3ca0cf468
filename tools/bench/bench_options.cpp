/*
 * Turns the bench's command line into a BenchOptions value, or into nullopt with a message left in
 * `error`. Each argument is checked in turn: an option that takes a value consumes the argument
 * after it, and any other argument not starting with "--" is taken as an image path. Options may
 * come in any order, but at least one image is required.
 */
#include "tools/bench/bench_options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace korvane::bench {

namespace {

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  // Succeeds only if the whole text is a number in T's range, so "12x" stops at 'x' and fails, and
  // "+5" fails because from_chars takes no plus sign.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

std::optional<BenchOptions> ParseBenchOptions(int argc, char** argv, std::string& error) {
  BenchOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves i past the value so the loop does not read it again as an image; sets `error` only
    // when the arguments run out.
    auto value = [&](std::string_view name) -> std::optional<std::string_view> {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      return std::string_view(argv[++i]);
    };
    if (arg == "--mode") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      options.mode = *v;
      if (options.mode != "undelete" && options.mode != "unformat" && options.mode != "advance" &&
          options.mode != "partition") {
        error = "unknown mode " + options.mode;
        return std::nullopt;
      }
    } else if (arg == "--row") {
      auto v = value(arg);
      int row = 0;
      // The row < 0 check is needed because "-3" parses into an int.
      if (!v || !ParseNumber(*v, row) || row < 0) {
        // Keeps the lambda's message: "--row" given last reports "--row needs a value", while
        // "--row x" reports "--row needs a row number".
        if (error.empty()) error = "--row needs a row number";
        return std::nullopt;
      }
      options.row = row;
    } else if (arg == "--fs") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      options.fs = *v;
      if (options.fs != "same" && options.fs != "fat32" && options.fs != "ntfs" && options.fs != "exfat") {
        error = "unknown file system " + options.fs;
        return std::nullopt;
      }
    } else if (arg == "--cluster") {
      auto v = value(arg);
      if (!v || !ParseNumber(*v, options.clusterBytes)) {
        if (error.empty()) error = "--cluster needs a byte count";
        return std::nullopt;
      }
    } else if (arg == "--start" || arg == "--end") {
      auto v = value(arg);
      std::uint64_t sector = 0;
      if (!v || !ParseNumber(*v, sector)) {
        if (error.empty()) error = std::string(arg) + " needs a sector number";
        return std::nullopt;
      }
      (arg == "--start" ? options.startSector : options.endSector) = sector;
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "--recover") {
      auto v = value(arg);
      if (!v) return std::nullopt;
      // An empty folder name would recover nothing, or into wherever the bench happens to run.
      if (v->empty()) {
        error = "--recover needs a folder";
        return std::nullopt;
      }
      options.recoverDir = *v;
    } else if (arg.starts_with("--")) {
      error = "unknown option " + std::string(arg);
      return std::nullopt;
    } else {
      options.images.emplace_back(arg);
    }
  }
  // Checked after the loop, so the image may come before or after the options.
  if (options.images.empty()) {
    error = "no image given";
    return std::nullopt;
  }
  return options;
}

}  // namespace korvane::bench
