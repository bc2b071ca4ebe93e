// A payment method offered by the panel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/v2board/record.h"

namespace corvessa::models::v2board::payment {

struct PaymentMethod {
    std::int64_t id = 0;  // required
    std::string name;     // required
    std::string payment;  // required
    std::optional<std::string> icon;
    std::optional<double> handling_fee_percent;
    std::optional<std::int64_t> handling_fee_fixed;
    std::optional<std::int64_t> sort;  // none when the panel sends none; the list keeps its order
    // The panel lists only the methods that are switched on and sends no "enable" with them, so a
    // listed method without the key is enabled; an explicit 0 / false still reads as disabled.
    bool enable = true;

    bool operator==(const PaymentMethod&) const = default;
};

void to_json(nlohmann::ordered_json& j, const PaymentMethod& p);

}  // namespace corvessa::models::v2board::payment

namespace corvessa::models::v2board::record {
template <>
struct Codec<payment::PaymentMethod> {
    static payment::PaymentMethod read(const Json& v);
};
}  // namespace corvessa::models::v2board::record
