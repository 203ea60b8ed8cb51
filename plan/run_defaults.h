#pragma once

#include <cstdint>
#include <string_view>

namespace brennick {

// A run's values when nothing says otherwise: the window's fresh pages, and
// the command line without the option.
inline constexpr std::string_view kDefaultSmtpServer = "mail.example.test";
inline constexpr std::string_view kDefaultMailbox = "loadtest@example.test";
inline constexpr std::string_view kDefaultFileA = "1k.dat";
inline constexpr std::int32_t kDefaultCountA = 350;
inline constexpr std::string_view kDefaultFileB = "25k.dat";
inline constexpr std::int32_t kDefaultCountB = 100;
inline constexpr std::string_view kDefaultFileC = "500k.dat";
inline constexpr std::int32_t kDefaultCountC = 50;
inline constexpr std::string_view kDefaultFolder = "Messages\\";
inline constexpr std::int32_t kDefaultSmtpThreads = 40;
inline constexpr std::int32_t kDefaultSmtpPauseMs = 50;

inline constexpr std::int32_t kDefaultHttpThreads = 10;
inline constexpr std::int32_t kDefaultHttpCount = 300;
inline constexpr std::int32_t kDefaultHttpPauseMs = 50;

}  // namespace brennick
