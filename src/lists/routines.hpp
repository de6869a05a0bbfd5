#pragma once
// HQ's own routines: the lines of ROUTINES.md that the tool kit's drainer
// queues under monthly caps, shown with this month's runs, their spend and a
// verdict. Only read: nothing here writes, starts or schedules.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::lists {

struct RoutineLine {
  bool capped = false;  // a finite cap above 0 is in force
  double cap = 0;
  std::string slug;
  std::string text;
  std::string state;  // "active" when the line says nothing
  std::optional<std::string> every;
  std::optional<std::string> team;
  std::optional<std::string> kind;
  std::optional<std::string> view;
};

struct RoutineRun {
  std::optional<double> cost;
  std::string status;
  std::optional<std::string> added;
  std::optional<std::string> report;
};

inline constexpr std::size_t max_routines = 200;

// The routines of ROUTINES.md in file order; the first line of a slug wins.
std::vector<RoutineLine> read_routine_lines(std::string_view text);

// Whether a row added at that stamp belongs to the month ("YYYY-MM").
bool run_in_month(std::string_view month, const std::optional<std::string>& added);

// "Cost: $" in a report's text: the first such line whose number reads.
std::optional<double> report_cost(std::string_view text);

// A run's cost from its report, read only from a file under HQ's Log/Reports
// reached through no link; none for anything else.
std::optional<double> run_cost(const std::filesystem::path& hq, const std::optional<std::string>& report);

// The Queue page's Routines card for the month ("YYYY-MM").
Result<core::json::Json> routines_payload(const std::filesystem::path& hq, std::string_view month);

// read_routines: the current month in UTC.
Result<core::json::Json> read_routines(const std::optional<std::string>& hq_root);

}  // namespace tamlix::lists
