#pragma once

#include <chrono>
#include <ctime>
#include <string>

// Local wall-clock time in the forms the program writes: log lines, dump and run names, dates.
namespace mq::core {

// The broken-down local time of a moment (thread-safe, unlike std::localtime).
std::tm local_tm(std::time_t when);
std::tm local_tm(std::chrono::system_clock::time_point when);

// "YYYY-MM-DD HH:MM:SS"
std::string local_datetime(std::chrono::system_clock::time_point when);
std::string local_datetime();

// "YYYYMMDD_HHMMSS", for file and run names.
std::string local_compact_stamp(std::chrono::system_clock::time_point when);
std::string local_compact_stamp();

// ISO 8601 to the second with the UTC offset of that moment: "2026-06-11T14:03:22+02:00".
std::string local_iso_offset(std::chrono::system_clock::time_point when);
std::string local_iso_offset();

// "YYYY-MM-DD" of the local date.
std::string local_iso_date(std::chrono::system_clock::time_point when);

}  // namespace mq::core
