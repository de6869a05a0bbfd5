/*
 * Pins down how loosely written JSON becomes a card. The reader accepts several spellings of a
 * field, clips text, folds duplicates together and drops what it can't use; the writer turns a
 * card back into JSON, which lets a test compare a whole card as text. Later tests cover the
 * buttons drawn from addresses, phones and shop links, the splitting into pages, the touch-ups
 * that depend on the card's type, and the small word helpers for tones, dates and initials.
 */
#include "cards/card_fields.hpp"

#include <gtest/gtest.h>

#include "cards/card_words.hpp"
#include "core/json_writer.hpp"

namespace tamlix::cards {
namespace {

Card read(const std::string& json) {
  auto card = card_fields(Json::parse(json));
  EXPECT_TRUE(card) << json;
  // An expectation does not stop the test, so an empty card is returned here in place of reading a
  // result that isn't there.
  return card ? card->first : Card{};
}

std::string written(const Card& c) {
  core::json::Writer w(false);
  w.begin_object();
  card_item_json(w, "cards", {c});
  w.end_object();
  return w.take();
}

TEST(CardFields, ATitleIsTheOnlyRequirementAndEveryTextIsClippedToItsPlace) {
  EXPECT_FALSE(card_fields(Json::parse(R"({"name":"  "})")));
  EXPECT_FALSE(card_fields(Json::parse(R"([1,2])")));
  // A title that isn't text is passed over, and the name takes its place.
  EXPECT_EQ(read(R"({"title":7,"name":"Café Ada"})").title, "Café Ada");
  const Card long_title = read(("{\"title\":\"" + std::string(100, 'x') + "\"}").c_str());
  // The limit is 90 characters with the ellipsis counted as one of them: 89 letters and the mark.
  EXPECT_EQ(long_title.title, std::string(89, 'x') + "…");
  EXPECT_EQ(written(read(R"({"title":"Only"})")), R"({"cards":[{"title":"Only"}]})");

  const Card c = read(R"({"title":"T","price":["$5","$5","$6"],"was":"$9","image":"http://x/p.png",
      "url":"https://www.example.com/p","checks":["Note: bring cash","buy milk",{"text":"call","done":true}],
      "rating":4.5,"reviews":120,"source":"Yelp","progress":"3/4","status":{"text":"all fine","tone":"GOOD"},
      "facts":{"Size":"L","size:":"M"},"meta":["L"],"files":["a.b.PDF","noext","/x/c.txt","d.png","e.png","f.png","g.png"]})");
  // Equal prices are shown once, and the old price joins the same list with "was" in front.
  EXPECT_EQ(c.badges, (std::vector<std::string>{"$5", "$6", "was $9"}));
  EXPECT_EQ(c.site, "example.com");
  // A checklist entry that opens like a note is moved to the lines, which leaves two of the three
  // entries as boxes.
  EXPECT_EQ(c.lines, std::vector<std::string>{"Note: bring cash"});
  ASSERT_EQ(c.checks.size(), 2u);
  EXPECT_TRUE(c.checks[1].done);
  EXPECT_EQ(c.rating, 4.5);
  EXPECT_EQ(c.reviews, 120u);
  EXPECT_EQ(c.source, "Yelp");
  EXPECT_EQ(c.progress, 0.75);
  EXPECT_EQ(c.status->tone, "good");
  ASSERT_EQ(c.facts.size(), 1u) << "labels that differ in case or by a trailing colon are one fact";
  EXPECT_TRUE(c.meta.empty()) << "a meta line equal to a fact's value goes";
  // Seven files were given and six are kept. The ending is what follows the last dot, so "a.b.PDF"
  // gives PDF, and a name without a dot shows FILE.
  ASSERT_EQ(c.files.size(), 6u);
  EXPECT_EQ(c.files[0].ext, "PDF");
  EXPECT_EQ(c.files[1].ext, "FILE");
  EXPECT_FALSE(c.site.value().empty());

  const Card no_rating = read(R"({"title":"T","rating":6,"reviews":3,"source":"x","status":"payment failed","progress":45})");
  // A rating of 6 is not accepted, and the review count goes with it, as a count without a rating
  // is not shown.
  EXPECT_FALSE(no_rating.rating);
  EXPECT_FALSE(no_rating.reviews);
  // A status given as bare text gets its tone from its words.
  EXPECT_EQ(no_rating.status->tone, "bad");
  // A bare 45 is read as a percentage, giving 0.45.
  EXPECT_EQ(no_rating.progress, 0.45);
  const Card steps = read(R"({"title":"T","progress":"soon","step":1,"steps":3})");
  // "soon" can't be read as progress, so the steps are used: 1 of 3, rounded to three decimals. A
  // percentage above 100, as below, is held at 1.0.
  EXPECT_EQ(steps.progress, 0.333);
  EXPECT_EQ(steps.progress_label, "1 of 3");
  EXPECT_EQ(read(R"({"title":"T","progress":"120%"})").progress, 1.0);
  // JSON has no NaN, so this card can't come from the reader and is filled by hand. The writer
  // must put null, or its output would not parse.
  const Card nan = [] {
    Card c;
    c.title = "n";
    c.rating = std::numeric_limits<double>::quiet_NaN();
    return c;
  }();
  EXPECT_EQ(written(nan), R"({"cards":[{"title":"n","rating":null}]})");
}

TEST(CardFields, ButtonsComeFromAddressesPhonesWordsAndShops) {
  const Card c = read(R"({"title":"Ada's","address":"1 Main St","phone":"+1 (555) 010-2000",
      "url":"https://ada.example/","actions":["Book a table",{"label":"Order now","url":"https://www.amazon.com/x/dp/b0abcdefgh?tag=y"},
      {"label":"Map","url":"maps://?q=ada"},{"label":"Write","url":"mailto:ada@example.com"},{"label":"x"},"sixth"]})");
  std::vector<std::string> shown;
  for (const CardAction& a : c.actions) shown.push_back(a.kind + " " + a.label + " " + a.url);
  // The buying button moves to the front, then come directions and the website, then the listed
  // actions in their order, and the call last. The Amazon link is cut down to its product number
  // in capitals, and its tag is dropped. Plain words become something to say, with the card's
  // title added. The entry with a label alone gives no button.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "web Order now https://www.amazon.com/dp/B0ABCDEFGH",
                       "map Directions https://maps.apple.com/?daddr=Ada%27s%2C+1+Main+St",
                       "web Website https://ada.example/",
                       "say Book a table Book a table: Ada's",
                       "map Map maps://?q=ada",
                       "mail Write mailto:ada@example.com",
                       "tel Call tel:+15550102000",
                   }));
  EXPECT_TRUE(c.actions[0].buy);
  // A buying button brings a line that names the shop whose page will open.
  EXPECT_EQ(c.meta.back(), "Buy opens Amazon's own page; you check out there.");
  EXPECT_EQ(card_maps_url(Json::parse(R"({"lat":48.8,"lng":2.35})")), "https://maps.apple.com/?daddr=48.8%2C2.35");
  // Coordinates must be numbers; one given as text gives no map link.
  EXPECT_FALSE(card_maps_url(Json::parse(R"({"lat":"48.8","lng":2.35})")));
  EXPECT_TRUE(is_maps_link("https://www.google.com/maps/place/x"));
  EXPECT_FALSE(is_maps_link("https://www.google.com/search?q=maps"));
  // Spaces go, and seven digits are enough for a link while six are not. A phone given as a JSON
  // number makes no button either.
  EXPECT_EQ(tel_link("555 0100"), "tel:5550100");
  EXPECT_FALSE(tel_link("555 010"));
  EXPECT_FALSE(read(R"({"title":"T","phone":5550100})").actions.size());
  EXPECT_TRUE(read(R"({"title":"T","actions":[{"label":"Add to cart","url":"https://shop.example/p/1"}]})").actions.empty())
      << "a Buy label off a known shop makes no button at all";
}

TEST(CardFields, PagesBodiesAndTouchUpsByType) {
  const Card only_page = read(R"({"title":"Trip","pages":[{"lines":["leg one"],"checks":["pack"]}]})");
  // A single page has nothing to turn to, so its lines and checks are folded into the card itself.
  EXPECT_TRUE(only_page.pages.empty());
  EXPECT_EQ(only_page.lines, std::vector<std::string>{"leg one"});
  EXPECT_FALSE(only_page.first_page_copy);
  const Card paged = read(R"({"title":"Trip","subtitle":"two legs","pages":[
      {"title":")" + std::string(70, 'a') + R"(","lines":["a"]},{"lines":["b"],"rating":5,"pages":[]},7,{"title":"empty"}]})");
  // The card's own content becomes page 0, followed by the two usable pages. The bare 7 and the
  // page with nothing but a title are dropped. A page without a title takes the card's, and a
  // page's rating is not read.
  ASSERT_EQ(paged.pages.size(), 3u);
  EXPECT_TRUE(paged.first_page_copy);
  EXPECT_EQ(paged.pages[1].title, std::string(59, 'a') + "…");
  EXPECT_EQ(paged.pages[2].title, "Trip");
  EXPECT_FALSE(paged.pages[2].rating);

  const auto body = card_body_text(Json::parse(R"({"draft":"\n\nDear Ada,\r\n\n\n\nSee you.  \n\n"})"));
  ASSERT_TRUE(body);
  // Carriage returns go, a run of empty lines shrinks to one, and both ends are trimmed.
  EXPECT_EQ(body->text, "Dear Ada,\n\nSee you.");
  EXPECT_EQ(body->label, "Draft");
  // A body that isn't text still counts as the body, so the draft is not tried in its place.
  EXPECT_FALSE(card_body_text(Json::parse(R"({"body":3,"draft":"x"})")));
  const auto whole = card_body_text(Json::parse(("{\"body\":\"" + std::string(4001, 'b') + "\"}").c_str()));
  // 4001 characters are one too many, and the ellipsis takes the place of the last two: 3999 plus
  // the mark is 4000.
  EXPECT_EQ(whole->text, std::string(3999, 'b') + "…");

  Card mail = read(R"({"title":"Draft saved for Ada","lines":["report.PDF","just words",".pdf","notes.xyz","a.pdf","a.pdf"]})");
  fit_card_to_type("mail-file", mail);
  // Of the four lines read, "report.PDF" becomes a file. ".pdf" has no name before its dot and the
  // ending "xyz" isn't recognised, so both stay as text.
  EXPECT_EQ(mail.lines, (std::vector<std::string>{"just words", ".pdf", "notes.xyz"}));
  ASSERT_EQ(mail.files.size(), 1u) << "a card reads four lines";
  EXPECT_EQ(mail.files[0].ext, "PDF");
  EXPECT_EQ(mail.status->text, "Draft saved, not sent");
  Card person = read(R"({"title":"Mary Ann Smith"})");
  fit_card_to_type("person", person);
  EXPECT_EQ(person.avatar, "MS");
  Card event = read(R"({"title":"Dinner","subtitle":"Friday, March 7"})");
  fit_card_to_type("event", event);
  ASSERT_TRUE(event.date);
  EXPECT_EQ(event.date->month + event.date->day + *event.date->weekday, "MAR7FRI");

  const auto buys = card_action_link(Json::parse(R"({"buy":["https://www.target.com/p/x","https://www.target.com/p/x?y=1",
      "https://www.amazon.com/cart","https://www.walmart.com/ip/1","https://www.rei.com/product/2"]})"));
  // The second Target link differs just in its query and counts as the same product, and a
  // shopping cart is no product page. Target and Walmart remain.
  ASSERT_EQ(buys.size(), 2u);
  EXPECT_EQ(buys[1].label, "Buy on Walmart");
  // A list that is present but empty settles the matter, and the single address beside it is not
  // used.
  EXPECT_TRUE(card_action_link(Json::parse(R"({"buy":[],"buy_url":"https://www.target.com/p/x"})")).empty());
}

TEST(CardWords, TonesTilesInitialsAndNotes) {
  struct Tone {
    const char* text;
    const char* tone;
  } tones[] = {{"Not sent", "bad"}, {"Sent", "good"}, {"On hold", "info"}, {"Overdue", "bad"},
               {"running", "warn"}, {"OPEN NOW", "good"}};
  // "Not sent" contains "sent", so the negative wording has to win over the good tone.
  for (const Tone& t : tones) EXPECT_EQ(status_tone(t.text), t.tone) << t.text;
  EXPECT_EQ(iso_date_words("2024-03-15"), "Friday, March 15");
  // The weekday is worked out by rolling the date over: 30 February 2024 falls on 1 March, a
  // Friday. Month and day stay as written.
  EXPECT_EQ(iso_date_words("2024-02-30"), "Friday, February 30");
  const auto tile = card_date_tile("2024-02-30T10:00");
  EXPECT_EQ(tile->month + tile->day + *tile->weekday, "FEB30FRI");
  EXPECT_FALSE(card_weekday_date("Fri 7 Mar"));
  EXPECT_FALSE(card_weekday_date("March 32"));
  const auto march = card_weekday_date("March 07");
  EXPECT_EQ(march->day, "7");
  // Without a year or a written weekday there is none to show, and none is guessed.
  EXPECT_FALSE(march->weekday);
  EXPECT_EQ(initials_of("Ada"), "A");
  EXPECT_FALSE(initials_of("!!! ?"));
  EXPECT_TRUE(card_note_prefix("  NB: keep it"));
  EXPECT_FALSE(card_note_prefix("Reminder, note: x"));
  // The state is read from the wording alone: a place that "opens" later is closed now, one that
  // "closes" later is open, and a plain timetable does not tell.
  EXPECT_EQ(card_hours_state("opens 9am").state, "closed");
  EXPECT_EQ(card_hours_state("Closes 10pm").state, "open");
  EXPECT_EQ(card_hours_state("Mon-Fri 9-5").state, "unknown");
  EXPECT_EQ(value_text(Json::parse("3.0")), "3.0");
  // In a list true reads as Yes, null is skipped, and double spaces shrink to one.
  EXPECT_EQ(value_text(Json::parse(R"([true,null,"a  b"])")), "Yes, a b");
}

}  // namespace
}  // namespace tamlix::cards
