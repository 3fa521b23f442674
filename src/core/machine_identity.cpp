/*
 * Derives a short, stable ID for the machine from a text that describes it. get_mq_machine_id
 * passes the machine GUID to _compute_mq_machine_id, which picks the first non-empty source, and
 * mq_id_from_machine_text hashes that with the salt in front. The same text gives the same ID as
 * long as salt and alphabet stay unchanged.
 */
#include "core/machine_identity.h"

#include <openssl/evp.h>

#include <array>
#include <mutex>

#include "core/constants.h"

namespace mq::core {

std::string mq_id_from_machine_text(std::string_view machine_text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    std::string input(_MQ_ID_SALT);
    input.append(machine_text);
    EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string id = "MQ-";
    // The modulo keeps the index inside the alphabet: with 28 characters a digest byte of 30 picks
    // index 2.
    for (std::size_t i = 0; i < 5; ++i) id += _MQ_ID_ALPHABET[digest[i] % _MQ_ID_ALPHABET.size()];
    return id;
}

std::string _compute_mq_machine_id(const std::string& machine_guid,
                                   const platform::Environment& env) {
    std::string text = machine_guid;
    if (text.empty()) {
        text = env.get("COMPUTERNAME").value_or("") + env.get("USERNAME").value_or("");
    }
    if (text.empty()) text = "mq-fallback";
    return mq_id_from_machine_text(text);
}

std::string get_mq_machine_id() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static const std::string id = _compute_mq_machine_id(platform::machine_guid());
    return id;
}

}  // namespace mq::core
