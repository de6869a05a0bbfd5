#pragma once
// The JSON type and the classes that read and write its text, each compiled
// once in the core library (`TAMLIX_JSON_INSTANCES(template)`) and declared
// to every other file (`TAMLIX_JSON_INSTANCES(extern template)`), which then
// neither compiles nor carries a copy of its own. The parser's two inputs are
// what parsing a std::string_view (or a C string) and a std::string take.
#include <string>

#include <nlohmann/json.hpp>

#define TAMLIX_JSON_INSTANCES(how)                                                                                   \
  how class nlohmann::basic_json<nlohmann::ordered_map>;                                                            \
  how class nlohmann::detail::iter_impl<const nlohmann::ordered_json>;                                              \
  how class nlohmann::detail::serializer<nlohmann::ordered_json>;                                                   \
  how class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;                                          \
  how class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;                                 \
  how class nlohmann::detail::lexer<nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  how class nlohmann::detail::parser<nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  how class nlohmann::detail::lexer<nlohmann::ordered_json,                                                         \
                                    nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;         \
  how class nlohmann::detail::parser<nlohmann::ordered_json,                                                        \
                                     nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>
