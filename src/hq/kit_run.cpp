/*
 * Gives the environment variable names of the model-provider keys their single definition, as
 * constants.
 */
#include "hq/kit_run.hpp"

namespace tamlix::hq {

const std::vector<std::string> kProviderKeyNames = {
    "VORAZO_API_KEY", "VORAZO_AUTH_TOKEN", "OPENAI_API_KEY", "GEMINI_API_KEY",
    "GOOGLE_API_KEY",    "AZURE_OPENAI_API_KEY", "MISTRAL_API_KEY", "GROQ_API_KEY",
};

}  // namespace tamlix::hq
