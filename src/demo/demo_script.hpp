/*
 * Keeps the words, keys and paths of one invented job as compile-time constants, with no logic.
 * The team code puts them into board entries, events, file names and the report, and also compares
 * some of them with text it reads back, so a changed value can alter what is recognised as well as
 * what is shown.
 */
#pragma once
// The demo's made-up world, shared by its HQ layout, its brain and its team:
// one sample request that the Juniper Flowers team carries out on cue.
#include <array>
#include <string_view>

namespace tamlix::demo::script {

inline constexpr std::string_view kBusiness = "Juniper Flowers";
inline constexpr std::string_view kShortName = "juniper";
inline constexpr std::string_view kSubject = "flyer";
// Must stay in lower case: tick_demo_queue_row searches a lower-cased title for it.
inline constexpr std::string_view kPiece = "wedding flyer";
inline constexpr std::string_view kTeamKey = "JuniperFlowers";
inline constexpr std::string_view kSlug = "juniper-flowers";
inline constexpr std::string_view kJob = "wedding-flyer";
inline constexpr std::string_view kAgent = "fern";
inline constexpr std::string_view kRequest =
    "make the juniper flowers wedding flyer print-ready: one a4 page with the three bouquet packages, their prices "
    "and how to book";
inline constexpr std::string_view kPreviousTask = "make a new opening-hours sign for the shop door";
// Indexed by step number 0 to 2; the team's loop and its "of 3" progress rely on there being
// three.
inline constexpr std::array<std::string_view, 3> kProgress = {
    "laying out the three bouquet packages", "checking prices against the price list",
    "fitting it all on one a4 page to print"};
inline constexpr std::string_view kClosingNote = "flyer is ready";
// Joined to the HQ folder, so it must stay relative: a leading slash would make the join drop the
// HQ.
inline constexpr std::string_view kPagePath = "projects/juniper-flowers/wedding-flyer.html";
inline constexpr std::string_view kReportSlug = "wedding-flyer-print-ready";

// What the demo brain says and does.
inline constexpr std::string_view kHandOffReply =
    "on it. this is a job for the juniper flowers agent, so i'm handing it over now.";
inline constexpr std::string_view kFollowUp =
    "the agent will lay out the three bouquet packages, check the prices against the shop's price list and fit it "
    "all on one a4 page. i'll tell you the moment it lands, so you don't need to stay on this page.";
inline constexpr std::string_view kToolDescription = "hand the wedding flyer to the juniper flowers agent";
inline constexpr std::string_view kToolUseId = "toolu_demo_flyer";

}  // namespace tamlix::demo::script
