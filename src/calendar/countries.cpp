/*
 * Finds which countries a news story speaks of, counts them over many stories and draws the counts
 * as markers on a small world map in SVG. The country table is the base of it all: its names and
 * aliases are searched for in a story's text, its regions feed the region count, and its
 * coordinates place the markers. story_countries does the matching, and the two tallies and the
 * United States share are built on its order of first mention. situation_map_svg takes a finished
 * tally, looks each name up in the table again and draws over the dots of LAND_ROWS. The only
 * shared state is constant, so the calls may come in any order.
 */
#include "calendar/countries.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <cmath>

#include "core/text.hpp"

namespace tamlix::calendar {
namespace {

// Tells whether a letter or digit ends just before byte `at`. It steps back by a whole UTF-8
// character, since the byte before may be only the tail of one, as with the two bytes of "é".
bool word_char_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  const char* start = text.data();
  const char* p = g_utf8_find_prev_char(start, start + at);
  if (!p) return false;
  const gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(start + at - p));
  // For broken or cut-off UTF-8, GLib returns -1 or -2 as an unsigned value, far above 0x10FFFF.
  // The range check turns those into "not a word character" before g_unichar_isalnum sees them.
  return c < 0x110000 && g_unichar_isalnum(c);
}

// The same test for the character that starts at byte `at`. The end of the text counts as a word
// boundary.
bool word_char_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const gunichar c = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
  return c < 0x110000 && g_unichar_isalnum(c);
}

// Uppercases by Unicode rules, so accented letters change too. The length is passed in bytes
// because a string_view need not end in a null.
std::string upper(std::string_view text) {
  gchar* up = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
  std::string out(up ? up : "");
  // GLib allocated the buffer, so it goes back through g_free once its text is copied; g_free
  // accepts null.
  g_free(up);
  return out;
}

// Highest count first; `before` orders equal counts.
template <typename Before>
Tally sorted(Tally tally, Before before) {
  // The sort is stable, so entries that `before` does not tell apart keep the order they came in.
  // region_tally depends on this.
  std::stable_sort(tally.begin(), tally.end(), [&](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return before(a, b);
  });
  return tally;
}

// Counts one more for `key`. A new key goes to the end, so before sorting the tally stands in
// order of first appearance. The linear search suits the few keys there can be, at most one for
// each country or region in the table.
void add(Tally& tally, const std::string& key) {
  for (auto& [k, n] : tally)
    if (k == key) {
      ++n;
      return;
    }
  tally.emplace_back(key, 1);
}

}  // namespace

// The land dots, read by situation_map_svg. Each line is one row of the map from north to south,
// and each hex digit holds four columns, the highest bit being the leftmost: a digit c sets the
// first two of its four. There are 70 rows of 45 digits, so 180 columns, and with dots two units
// apart they fill the 360 by 140 view. The literals join into one string, so each row needs its
// own line break; without it two rows would run together and every later row would move up.
const std::string_view LAND_ROWS =
    "000000000017ff3fffffe000000000000040000000000\n"
    "00000000061df0ffffff0000f8000000003c000000000\n"
    "000000030027c3ffffff8000200000000006000000000\n"
    "00000000a82fc007ffff00000000030003ffc001c8000\n"
    "0000000ec8f6f003fffa0000000004007ff7fce000000\n"
    "80180001fc35fe00fffa00000000041defffffeffc801\n"
    "00fffbfe76dcaf00fff800001ff020ec7ffffffffffff\n"
    "f07fffffffff83c1ff8000007ffebffdfffffffffffff\n"
    "31fffffbfffd1d80fc03e000f9ebfffffffffffffffff\n"
    "00fffffffef8014078000003e6fffffffffffffffffff\n"
    "00fd7fff7ee01e0038000003e7bfffffffffffffff2f0\n"
    "007807ffffe01e400000000663ffffffffffffff80300\n"
    "001002fffff80fe000000180c7fffffffffffffe00e00\n"
    "000001fffbff9bf80000028247ffdfffffff7ffe00e00\n"
    "0000007ffeefdffc000006c7fffffffffffeffff40800\n"
    "0000003dfff7fff4000000ffffffffffffffffff40000\n"
    "00000017ffdfff460000007fffffffffffffffff00000\n"
    "0000000ffff4dfc10000007ffffbeffffffffffe40000\n"
    "0000000ffffd3f600000007f7f97ce7ffffffffc00000\n"
    "0000000ffffdfe00000007f19f01cffffffffff8c0000\n"
    "0000000ffffff800000003c26f7fe7ffffffffe000000\n"
    "0000000ffffff000000007c225ffc7fffffff84080000\n"
    "00000007fffff0000000018341ffe7fffffffe6300000\n"
    "00000003fffff000000001fe022fffffdffffc4f00000\n"
    "00000001ffffc000000003ff000ffffffffffc1800000\n"
    "00000000ffff8000000007ffef7ffffffbfffe0000000\n"
    "000000003fc04000000007ffffdfdffffffffe0000000\n"
    "000000005f80000000001fffffefe7fffffffc0000000\n"
    "000000002f80000000001fffffe7f01ffffffc0000000\n"
    "000000000780c00000003ffffff7ff0ffffff20000000\n"
    "000000000786100000003ffffffbfe07f8ff000000000\n"
    "0000000003cc030000003ffffff9fe01f07e800000000\n"
    "0000000000fc000000003fbffffdfc01e05f020000000\n"
    "00000000000f000000007ffffffde001c01f020000000\n"
    "000000000003000000003fffbffe8001c01f820000000\n"
    "000000000001070000003fffffff3000c013008000000\n"
    "000000000000aff000001fffffffe0008012000000000\n"
    "0000000000001ff800000fffffffe0002000008000000\n"
    "0000000000001fff00000607ffffc000002c180000000\n"
    "0000000000001fff80000001ffff80000014380000000\n"
    "0000000000003fff80000001ffff0000001cfa0000000\n"
    "0000000000003fffe0000003ffde0000000c781800000\n"
    "0000000000003ffffc000001fffc00000006542b80000\n"
    "0000000000007fffff000000fffc000000020001e0000\n"
    "0000000000003fffff800000fffc00000001e001e0800\n"
    "0000000000001fffff0000007ffc000000000880d0200\n"
    "0000000000001ffffe0000007ffc00000000000000000\n"
    "0000000000000ffffe000000fffc20000000001c40000\n"
    "0000000000000ffffe000000fffc20000000007c60040\n"
    "00000000000003fffc000000fffce000000001ffe0000\n"
    "000000000000017ffc000000fff0e000000001ffe0000\n"
    "00000000000001fffc0000007ff0c00000000ffff8080\n"
    "00000000000001fff00000007ff0c00000001ffff8000\n"
    "00000000000001ffc00000007fe0c00000001ffffc000\n"
    "00000000000001ffc00000003fc0000000001ffffe000\n"
    "00000000000003ff800000003fc0000000001ffffe000\n"
    "00000000000003ff000000001f80000000000ffffe000\n"
    "00000000000003ff000000001f00000000000f07fc000\n"
    "00000000000003f8000000000000000000000803f8000\n"
    "00000000000007fc000000000000000000000000f8004\n"
    "00000000000007e000000000000000000000000000006\n"
    "00000000000007a00000000000000000000000003000c\n"
    "00000000000003c000000000000000000000000010018\n"
    "000000000000078000000000000000000000000000030\n"
    "000000000000078000000000000000000000000000000\n"
    "000000000000070000000000000000080000000000000\n"
    "000000000000060000000000000000000000000000000\n"
    "000000000000070000000000000000000000000000000\n"
    "000000000000018000000000000000000000000000000\n"
    "000000000000000000000000000000000000000000000\n";

// One row per country: name, region, latitude, longitude and the other spellings that point to it.
// The name is the key that the tallies carry and find_country looks up. Spellings match by exact
// case and as whole words, so a plural or an adjective needs an entry of its own: "Germans" is not
// found through "German". Latitude comes before longitude, and both are in degrees, with south and
// west negative.
const std::vector<Country>& countries() {
  // Built once, on the first call, and kept until the program ends. That is why the pointers from
  // find_country and the views that story_countries takes of the names stay valid.
  static const std::vector<Country> table = {
    {"Afghanistan", "Asia", 33.9f, 67.7f, {"Afghan", "Taliban", "Kabul"}},
    {"Albania", "Europe", 41.2f, 20.2f, {"Albanian", "Tirana"}},
    {"Algeria", "Africa", 28.0f, 1.7f, {"Algerian", "Algiers"}},
    {"Angola", "Africa", -11.2f, 17.9f, {"Angolan", "Luanda"}},
    {"Argentina", "Americas", -38.4f, -63.6f, {"Argentine", "Argentinian", "Buenos Aires"}},
    {"Armenia", "Asia", 40.1f, 45.0f, {"Armenian", "Yerevan"}},
    {"Australia", "Oceania", -25.3f, 133.8f, {"Australian", "Australians", "Canberra", "Sydney", "Melbourne"}},
    {"Austria", "Europe", 47.5f, 14.6f, {"Austrian", "Vienna"}},
    {"Azerbaijan", "Asia", 40.1f, 47.6f, {"Azerbaijani", "Baku"}},
    {"Bangladesh", "Asia", 23.7f, 90.4f, {"Bangladeshi", "Dhaka"}},
    {"Belarus", "Europe", 53.7f, 27.9f, {"Belarusian", "Minsk"}},
    {"Belgium", "Europe", 50.5f, 4.5f, {"Belgian", "Brussels"}},
    {"Benin", "Africa", 9.3f, 2.3f, {"Beninese", "Cotonou"}},
    {"Bolivia", "Americas", -16.3f, -63.6f, {"Bolivian", "La Paz"}},
    {"Bosnia and Herzegovina", "Europe", 43.9f, 17.7f, {"Bosnian", "Sarajevo", "Republika Srpska"}},
    {"Brazil", "Americas", -14.2f, -51.9f, {"Brazilian", "Brazilians", "Brasília", "Rio de Janeiro", "São Paulo"}},
    {"Bulgaria", "Europe", 42.7f, 25.5f, {"Bulgarian", "Sofia"}},
    {"Burkina Faso", "Africa", 12.2f, -1.6f, {"Burkinabe", "Ouagadougou"}},
    {"Burundi", "Africa", -3.4f, 29.9f, {"Burundian", "Gitega"}},
    {"Cambodia", "Asia", 12.6f, 104.9f, {"Cambodian", "Phnom Penh"}},
    {"Cameroon", "Africa", 7.4f, 12.4f, {"Cameroonian", "Yaoundé"}},
    {"Canada", "Americas", 56.1f, -106.3f, {"Canadian", "Canadians", "Ottawa", "Toronto"}},
    {"Central African Republic", "Africa", 6.6f, 20.9f, {"Bangui"}},
    {"Chad", "Africa", 15.5f, 18.7f, {"Chadian", "N'Djamena"}},
    {"Chile", "Americas", -35.7f, -71.5f, {"Chilean", "Santiago"}},
    {"China", "Asia", 35.9f, 104.2f, {"Chinese", "Beijing", "Shanghai", "Xinjiang", "Tibet", "Xi Jinping"}},
    {"Colombia", "Americas", 4.6f, -74.3f, {"Colombian", "Bogotá"}},
    {"Costa Rica", "Americas", 9.7f, -83.8f, {"Costa Rican", "San José"}},
    {"Croatia", "Europe", 45.1f, 15.2f, {"Croatian", "Zagreb"}},
    {"Cuba", "Americas", 21.5f, -77.8f, {"Cuban", "Cubans", "Havana"}},
    {"Cyprus", "Europe", 35.1f, 33.4f, {"Cypriot", "Nicosia"}},
    {"Czech Republic", "Europe", 49.8f, 15.5f, {"Czech", "Czechia", "Prague"}},
    {"DR Congo", "Africa", -4.0f, 21.8f, {"Democratic Republic of the Congo", "Congolese", "Kinshasa", "Goma"}},
    {"Denmark", "Europe", 56.3f, 9.5f, {"Danish", "Copenhagen"}},
    {"Ecuador", "Americas", -1.8f, -78.2f, {"Ecuadorian", "Quito"}},
    {"Egypt", "Middle East", 26.8f, 30.8f, {"Egyptian", "Egyptians", "Cairo"}},
    {"El Salvador", "Americas", 13.8f, -88.9f, {"Salvadoran", "San Salvador"}},
    {"Eritrea", "Africa", 15.2f, 39.8f, {"Eritrean", "Asmara"}},
    {"Estonia", "Europe", 58.6f, 25.0f, {"Estonian", "Tallinn"}},
    {"Ethiopia", "Africa", 9.1f, 40.5f, {"Ethiopian", "Addis Ababa", "Tigray", "Amhara"}},
    {"Fiji", "Oceania", -17.7f, 178.1f, {"Fijian"}},
    {"Finland", "Europe", 61.9f, 25.7f, {"Finnish", "Helsinki"}},
    {"France", "Europe", 46.2f, 2.2f, {"French", "Paris", "Élysée", "Macron"}},
    {"Gabon", "Africa", -0.8f, 11.6f, {"Gabonese", "Libreville"}},
    {"Georgia", "Asia", 42.3f, 43.4f, {"Georgian", "Tbilisi"}},
    {"Germany", "Europe", 51.2f, 10.5f, {"German", "Germans", "Berlin", "Bundestag", "Munich"}},
    {"Ghana", "Africa", 7.9f, -1.0f, {"Ghanaian", "Accra"}},
    {"Greece", "Europe", 39.1f, 21.8f, {"Greek", "Athens"}},
    {"Greenland", "Americas", 71.7f, -42.6f, {"Greenlandic", "Nuuk"}},
    {"Guatemala", "Americas", 15.8f, -90.2f, {"Guatemalan"}},
    {"Guinea", "Africa", 9.9f, -9.7f, {"Guinean", "Conakry"}},
    {"Haiti", "Americas", 18.97f, -72.3f, {"Haitian", "Haitians", "Port-au-Prince"}},
    {"Honduras", "Americas", 15.2f, -86.2f, {"Honduran", "Tegucigalpa"}},
    {"Hong Kong", "Asia", 22.3f, 114.2f, {}},
    {"Hungary", "Europe", 47.2f, 19.5f, {"Hungarian", "Budapest", "Orbán"}},
    {"Iceland", "Europe", 64.96f, -19.0f, {"Icelandic", "Reykjavík"}},
    {"India", "Asia", 20.6f, 79.0f, {"Indian", "Indians", "New Delhi", "Mumbai", "Kashmir", "Modi"}},
    {"Indonesia", "Asia", -0.8f, 113.9f, {"Indonesian", "Jakarta"}},
    {"Iran", "Middle East", 32.4f, 53.7f, {"Iranian", "Iranians", "Tehran", "Strait of Hormuz"}},
    {"Iraq", "Middle East", 33.2f, 43.7f, {"Iraqi", "Iraqis", "Baghdad", "Kurdistan Region", "Mosul"}},
    {"Ireland", "Europe", 53.4f, -8.2f, {"Irish", "Dublin"}},
    {"Israel", "Middle East", 31.0f, 34.9f, {"Israeli", "Israelis", "Jerusalem", "Tel Aviv", "IDF", "Knesset", "Netanyahu"}},
    {"Italy", "Europe", 41.9f, 12.6f, {"Italian", "Italians", "Rome", "Milan"}},
    {"Ivory Coast", "Africa", 7.5f, -5.5f, {"Côte d'Ivoire", "Ivorian", "Abidjan"}},
    {"Jamaica", "Americas", 18.1f, -77.3f, {"Jamaican", "Kingston"}},
    {"Japan", "Asia", 36.2f, 138.3f, {"Japanese", "Tokyo", "Osaka"}},
    {"Jordan", "Middle East", 30.6f, 36.2f, {"Jordanian", "Amman"}},
    {"Kazakhstan", "Asia", 48.0f, 66.9f, {"Kazakh", "Astana", "Almaty"}},
    {"Kenya", "Africa", -0.02f, 37.9f, {"Kenyan", "Kenyans", "Nairobi"}},
    {"Kosovo", "Europe", 42.6f, 20.9f, {"Kosovar", "Pristina"}},
    {"Kuwait", "Middle East", 29.3f, 47.5f, {"Kuwaiti"}},
    {"Kyrgyzstan", "Asia", 41.2f, 74.8f, {"Kyrgyz", "Bishkek"}},
    {"Laos", "Asia", 19.9f, 102.5f, {"Lao", "Laotian", "Vientiane"}},
    {"Latvia", "Europe", 56.9f, 24.6f, {"Latvian", "Riga"}},
    {"Lebanon", "Middle East", 33.9f, 35.9f, {"Lebanese", "Beirut", "Hezbollah"}},
    {"Libya", "Africa", 26.3f, 17.2f, {"Libyan", "Tripoli", "Benghazi"}},
    {"Lithuania", "Europe", 55.2f, 23.9f, {"Lithuanian", "Vilnius"}},
    {"Madagascar", "Africa", -18.8f, 46.9f, {"Malagasy", "Antananarivo"}},
    {"Malawi", "Africa", -13.3f, 34.3f, {"Malawian", "Lilongwe"}},
    {"Malaysia", "Asia", 4.2f, 101.98f, {"Malaysian", "Kuala Lumpur"}},
    {"Mali", "Africa", 17.6f, -4.0f, {"Malian", "Bamako"}},
    {"Mexico", "Americas", 23.6f, -102.6f, {"Mexican", "Mexicans", "Mexico City"}},
    {"Moldova", "Europe", 47.4f, 28.4f, {"Moldovan", "Chișinău", "Transnistria"}},
    {"Mongolia", "Asia", 46.9f, 103.8f, {"Mongolian", "Ulaanbaatar"}},
    {"Montenegro", "Europe", 42.7f, 19.4f, {"Montenegrin", "Podgorica"}},
    {"Morocco", "Africa", 31.8f, -7.1f, {"Moroccan", "Rabat", "Casablanca"}},
    {"Mozambique", "Africa", -18.7f, 35.5f, {"Mozambican", "Maputo", "Cabo Delgado"}},
    {"Myanmar", "Asia", 21.9f, 95.96f, {"Burma", "Burmese", "Naypyidaw", "Yangon", "Rohingya"}},
    {"Namibia", "Africa", -22.96f, 18.5f, {"Namibian", "Windhoek"}},
    {"Nepal", "Asia", 28.4f, 84.1f, {"Nepali", "Nepalese", "Kathmandu"}},
    {"Netherlands", "Europe", 52.1f, 5.3f, {"Dutch", "Amsterdam", "The Hague"}},
    {"New Zealand", "Oceania", -40.9f, 174.9f, {"New Zealander", "Wellington", "Auckland"}},
    {"Nicaragua", "Americas", 12.9f, -85.2f, {"Nicaraguan", "Managua"}},
    {"Niger", "Africa", 17.6f, 8.1f, {"Nigerien", "Niamey"}},
    {"Nigeria", "Africa", 9.1f, 8.7f, {"Nigerian", "Nigerians", "Abuja", "Lagos"}},
    {"North Korea", "Asia", 40.3f, 127.5f, {"North Korean", "Pyongyang", "Kim Jong Un"}},
    {"North Macedonia", "Europe", 41.6f, 21.7f, {"Macedonian", "Skopje"}},
    {"Norway", "Europe", 60.5f, 8.5f, {"Norwegian", "Oslo"}},
    {"Oman", "Middle East", 21.5f, 55.9f, {"Omani", "Muscat"}},
    {"Pakistan", "Asia", 30.4f, 69.3f, {"Pakistani", "Pakistanis", "Islamabad", "Karachi", "Lahore"}},
    {"Palestine", "Middle East", 31.9f, 35.2f, {"Palestinian", "Palestinians", "Gaza", "Gaza Strip", "West Bank", "Hamas", "Ramallah"}},
    {"Panama", "Americas", 8.5f, -80.8f, {"Panamanian", "Panama Canal"}},
    {"Papua New Guinea", "Oceania", -6.3f, 143.96f, {"Port Moresby"}},
    {"Paraguay", "Americas", -23.4f, -58.4f, {"Paraguayan", "Asunción"}},
    {"Peru", "Americas", -9.2f, -75.0f, {"Peruvian", "Lima"}},
    {"Philippines", "Asia", 12.9f, 121.8f, {"Filipino", "Philippine", "Manila"}},
    {"Poland", "Europe", 51.9f, 19.1f, {"Polish", "Poles", "Warsaw"}},
    {"Portugal", "Europe", 39.4f, -8.2f, {"Portuguese", "Lisbon"}},
    {"Qatar", "Middle East", 25.4f, 51.2f, {"Qatari", "Doha"}},
    {"Romania", "Europe", 45.9f, 24.97f, {"Romanian", "Bucharest"}},
    {"Russia", "Europe", 56.0f, 45.0f, {"Russian", "Russians", "Moscow", "Kremlin", "Putin"}},
    {"Rwanda", "Africa", -1.9f, 29.9f, {"Rwandan", "Kigali"}},
    {"Saudi Arabia", "Middle East", 23.9f, 45.1f, {"Saudi", "Saudis", "Riyadh"}},
    {"Senegal", "Africa", 14.5f, -14.5f, {"Senegalese", "Dakar"}},
    {"Serbia", "Europe", 44.0f, 21.0f, {"Serbian", "Serbs", "Belgrade"}},
    {"Sierra Leone", "Africa", 8.5f, -11.8f, {"Freetown"}},
    {"Singapore", "Asia", 1.35f, 103.8f, {"Singaporean"}},
    {"Slovakia", "Europe", 48.7f, 19.7f, {"Slovak", "Bratislava"}},
    {"Slovenia", "Europe", 46.2f, 14.99f, {"Slovenian", "Ljubljana"}},
    {"Somalia", "Africa", 5.2f, 46.2f, {"Somali", "Mogadishu", "al-Shabaab"}},
    {"South Africa", "Africa", -30.6f, 22.9f, {"South African", "Pretoria", "Johannesburg", "Cape Town"}},
    {"South Korea", "Asia", 35.9f, 127.8f, {"South Korean", "Seoul"}},
    {"South Sudan", "Africa", 6.9f, 31.3f, {"South Sudanese", "Juba"}},
    {"Spain", "Europe", 40.5f, -3.7f, {"Spanish", "Madrid", "Barcelona", "Catalonia"}},
    {"Sri Lanka", "Asia", 7.9f, 80.8f, {"Sri Lankan", "Colombo"}},
    {"Sudan", "Africa", 12.9f, 30.2f, {"Sudanese", "Khartoum", "Darfur", "El Fasher", "RSF"}},
    {"Sweden", "Europe", 60.1f, 18.6f, {"Swedish", "Stockholm"}},
    {"Switzerland", "Europe", 46.8f, 8.2f, {"Swiss", "Geneva", "Zurich"}},
    {"Syria", "Middle East", 34.8f, 39.0f, {"Syrian", "Syrians", "Damascus", "Aleppo"}},
    {"Taiwan", "Asia", 23.7f, 120.96f, {"Taiwanese", "Taipei"}},
    {"Tajikistan", "Asia", 38.9f, 71.3f, {"Tajik", "Dushanbe"}},
    {"Tanzania", "Africa", -6.4f, 34.9f, {"Tanzanian", "Dodoma", "Dar es Salaam"}},
    {"Thailand", "Asia", 15.9f, 100.99f, {"Thai", "Bangkok"}},
    {"Togo", "Africa", 8.6f, 0.8f, {"Togolese", "Lomé"}},
    {"Tunisia", "Africa", 33.9f, 9.5f, {"Tunisian", "Tunis"}},
    {"Turkey", "Middle East", 38.96f, 35.2f, {"Turkish", "Türkiye", "Ankara", "Istanbul", "Erdoğan"}},
    {"Turkmenistan", "Asia", 38.97f, 59.6f, {"Turkmen", "Ashgabat"}},
    {"Uganda", "Africa", 1.4f, 32.3f, {"Ugandan", "Kampala"}},
    {"Ukraine", "Europe", 48.4f, 31.2f, {"Ukrainian", "Ukrainians", "Kyiv", "Kharkiv", "Odesa", "Zelensky", "Zelenskyy"}},
    {"United Arab Emirates", "Middle East", 23.4f, 53.8f, {"UAE", "Emirati", "Abu Dhabi", "Dubai"}},
    {"United Kingdom", "Europe", 55.4f, -3.4f, {"UK", "British", "Britain", "England", "Scotland", "Wales", "London", "Starmer"}},
    {"United States", "Americas", 39.8f, -98.6f, {"US", "U.S.", "American", "Americans", "Washington, D.C.", "Trump"}},
    {"Uruguay", "Americas", -32.5f, -55.8f, {"Uruguayan", "Montevideo"}},
    {"Uzbekistan", "Asia", 41.4f, 64.6f, {"Uzbek", "Tashkent"}},
    {"Venezuela", "Americas", 6.4f, -66.6f, {"Venezuelan", "Venezuelans", "Caracas", "Maduro"}},
    {"Vietnam", "Asia", 14.1f, 108.3f, {"Vietnamese", "Hanoi", "Ho Chi Minh City"}},
    {"Yemen", "Middle East", 15.6f, 48.5f, {"Yemeni", "Sanaa", "Houthi", "Houthis", "Aden"}},
    {"Zambia", "Africa", -13.1f, 27.8f, {"Zambian", "Lusaka"}},
    {"Zimbabwe", "Africa", -19.0f, 29.2f, {"Zimbabwean", "Harare"}},
  };
  return table;
}

// Matches the table's own name exactly and no alias: "United Kingdom" is found, "UK" gives null.
// The pointer leads into the static table, so the caller does not own it.
const Country* find_country(std::string_view name) {
  for (const Country& c : countries())
    if (c.name == name) return &c;
  return nullptr;
}

// Gives the byte offset of the first place where `word` stands alone, with no letter or digit
// touching it on either side. "Niger" is not found in "Nigeria", because an "i" follows it, but it
// is found in "Niger's". Case counts, which keeps the alias "US" from matching the pronoun "us".
std::optional<std::size_t> find_word(std::string_view text, std::string_view word) {
  // An empty word would match everywhere, and the search below, which moves on by the word's
  // length, would stand still.
  if (word.empty()) return std::nullopt;
  // A hit inside a longer word is passed over and the search goes on after it: in "Nigeria and
  // Niger" the hit at 0 is refused and the one at 12 is returned.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size()))
    if (!word_char_before(text, at) && !word_char_at(text, at + word.size())) return at;
  return std::nullopt;
}

// Each country the story mentions, once, in order of first mention. "Berlin urges Iran" gives
// Germany, found at 0 through its alias, and then Iran, found at 13. A story that names no country
// gives an empty list.
std::vector<std::string> story_countries(const Story& story) {
  std::string text = story.title + " " + story.kicker + " ";
  // The bar between names stops a spelling of several words from matching across two of them:
  // "New" followed by "Delhi" does not read as "New Delhi". The title comes first in the text, so
  // its countries come before those found only in the kicker or the names.
  for (std::size_t i = 0; i < story.names.size(); ++i) text += (i ? " | " : "") + story.names[i];
  std::vector<std::pair<std::size_t, std::string_view>> found;
  for (const Country& c : countries()) {
    std::optional<std::size_t> first = find_word(text, c.name);
    // The earliest spelling sets the country's place in the order: with "Tehran" at 0 and "Iran"
    // at 20, Iran stands at 0.
    for (std::string_view alias : c.aliases)
      if (auto at = find_word(text, alias); at && (!first || *at < *first)) first = at;
    if (first) found.emplace_back(*first, c.name);
  }
  // The countries were collected in table order; this puts them in text order. us_share_percent
  // reads the first one as the story's lead, and region_tally compares neighbours.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& f : found) out.emplace_back(f.second);
  return out;
}

// Counts stories, not mentions: story_countries lists a country once for each story, however often
// it is named there. Equal counts are ordered by name, so the result does not depend on the order
// of the stories.
Tally country_tally(const std::vector<const Story*>& stories) {
  Tally tally;
  for (const Story* s : stories)
    for (const std::string& name : story_countries(*s)) add(tally, name);
  return sorted(std::move(tally), [](const auto& a, const auto& b) { return a.first < b.first; });
}

Tally region_tally(const std::vector<const Story*>& stories) {
  Tally tally;
  for (const Story* s : stories) {
    std::string_view last;
    // A region is compared with that of the country just before it, so a run of neighbours adds
    // one: Iran, Iraq, France counts Middle East once and Europe once. `last` starts empty for
    // each story, so the next story counts its regions afresh.
    for (const std::string& name : story_countries(*s)) {
      // The lookup cannot fail here, because story_countries returns only names taken from the
      // same table.
      const std::string_view region = find_country(name)->region;
      if (region == last) continue;
      last = region;
      add(tally, std::string(region));
    }
  }
  // No tie rule is given, so regions with equal counts stay in the order the stories first brought
  // them up.
  return sorted(std::move(tally), [](const auto&, const auto&) { return false; });
}

// The percentage of stories whose first mentioned country is the United States. Stories without
// any country still count in the total. The division drops the fraction: 1 of 3 gives 33.
unsigned us_share_percent(const std::vector<const Story*>& stories) {
  // No stories gives 0 and keeps the division below from dividing by zero.
  if (stories.empty()) return 0;
  std::size_t us = 0;
  for (const Story* s : stories) {
    const auto found = story_countries(*s);
    // The literal has to equal the name in the country table; if that row were renamed, the share
    // would fall to 0 without an error.
    if (!found.empty() && found.front() == "United States") ++us;
  }
  return static_cast<unsigned>(us * 100 / stories.size());
}

// Draws in a view of 360 by 140 units, one unit to a degree: x runs from 180 west to 180 east, y
// from 82 north down to 58 south. The first six entries get labels, so the tally should come
// sorted with the highest count first, as country_tally returns it. An empty tally gives the map
// without markers.
std::string situation_map_svg(const Tally& counts) {
  std::string grid, land, markers, labels;
  // The lines stand 30 degrees of longitude apart; the two edges of the view get none.
  for (int x = 30; x <= 330; x += 30) grid += fmt::format(R"(<line x1="{0}" y1="0" x2="{0}" y2="140"/>)", x);
  for (int y = 28; y <= 112; y += 28) grid += fmt::format(R"(<line x1="0" y1="{0}" x2="360" y2="{0}"/>)", y);
  std::size_t j = 0;
  // `j` is the row number and moves on with each line read. The last row also ends in a line
  // break, so `start` then equals the size and the loop stops without an extra empty row.
  for (std::size_t start = 0; start < LAND_ROWS.size(); ++j) {
    std::size_t end = LAND_ROWS.find('\n', start);
    if (end == std::string_view::npos) end = LAND_ROWS.size();
    const std::string_view row = LAND_ROWS.substr(start, end - start);
    // The second test ends a row that is shorter than 45 digits, leaving the rest of it as sea.
    for (std::size_t i = 0; i < 180 && i / 4 < row.size(); ++i) {
      const char c = row[i / 4];
      // Turns a hex digit of either case into 0 to 15; any other character counts as 0 and draws
      // nothing.
      const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
      // The mask walks from the high bit to the low one as `i` grows. Column 5 is in the second
      // digit under mask 4, and in row 10 its dot is centred at 11, 21, the middle of its two by
      // two cell.
      if (v & (8 >> (i % 4))) land += fmt::format(R"(<circle cx="{}" cy="{}" r=".62"/>)", 2 * i + 1, 2 * j + 1);
    }
    start = end + 1;
  }
  std::size_t most = 0;
  // The highest count sets the scale for the markers. With an empty tally it stays 0, but then the
  // loop that divides by it does not run.
  for (const auto& [_, n] : counts) most = std::max(most, n);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    const Country* c = find_country(counts[k].first);
    // A name that the table does not hold has no coordinates, so it is left out.
    if (!c) continue;
    // Moves degrees onto the map, where y grows downwards: Japan at 36.2, 138.3 lands at x 318.3,
    // y 45.8. The 82 has to agree with the latitude at the top of LAND_ROWS, or the markers would
    // slip against the land.
    const float x = c->lon + 180.0f, y = 82.0f - c->lat;
    // Latitudes above 82 or below -58 lie outside the view.
    if (y < 0 || y > 140) continue;
    // The square root makes the ring grow more slowly than the count, so one busy country does not
    // dwarf the others. The highest count gets 5.8; a quarter of it gets 0.5 * 4.2 + 1.6 = 3.7,
    // and no ring is smaller than 1.6.
    const double r = std::sqrt(static_cast<double>(counts[k].second) / static_cast<double>(most)) * 4.2 + 1.6;
    // Gives neighbours in the tally different values of `--d`, in seconds: 0.00, 0.37 and so on up
    // to 2.22, and from the eighth entry on again from 0.00.
    const double d = static_cast<double>(k % 7) * 0.37;
    markers += fmt::format(R"(<g class="hs" style="--d:{:.2f}s"><circle class="ring" cx="{:.1f}" cy="{:.1f}" r="{:.1f}"/>)"
                           R"(<circle class="core" cx="{:.1f}" cy="{:.1f}" r="1.1"/></g>)",
                           d, x, y, r, x, y);
    // `k` is the place in the tally, so an entry skipped above still uses up one of the six
    // labels. The text starts 1.2 units to the right of the ring's edge. The name is uppercased
    // before it is escaped, as the other order would also change the letters of an entity.
    if (k < 6)
      labels += fmt::format(R"(<text x="{:.1f}" y="{:.1f}">{} · {}</text>)", x + r + 1.2, y + 1.2,
                            core::escape_html_text(upper(counts[k].first)), counts[k].second);
  }
  // SVG paints in document order, so the markers lie over the grid and the land, and the labels
  // over everything.
  return fmt::format(R"(<svg class="map" viewBox="0 0 360 140" role="img" aria-label="Where today's stories are">)"
                     R"(<g class="grid">{}</g><g class="land">{}</g>{}<g class="lbl">{}</g></svg>)",
                     grid, land, markers, labels);
}

}  // namespace tamlix::calendar
