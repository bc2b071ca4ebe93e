// Build-time constants of the brand and the program's fixed texts. Each value is stored
// scrambled in the executable and assembled when it is asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvessa::constants {

std::string display_name();      // plain display name, "Valdorin"
std::string app_display_name();  // second display name (tray tooltip, browser title)
std::string app_identifier();    // "com.core.valdorin"
std::string api_user_agent();
std::string subscription_user_agent();
std::string app_data_file_name();
std::string app_data_fallback_file_name();
std::string log_key_material();
std::string app_data_key_material();
// The subscription file's names and the marker and key material of its older enciphered form.
std::string subscription_file_name();
std::string subscription_fallback_file_name();
std::string subscription_local_file_name();
std::string subscription_legacy_marker();
std::string subscription_legacy_key_material();

// Panel path of the guest configuration ("/..."), appended directly after the API path.
std::string guest_config_path();
// Key material of the enciphered object-storage link list: eight seeds, the nonce (24 hex
// digits) and the enciphered list itself (Base64 of AES-256-GCM ciphertext and tag).
std::string oss_seed_alpha();
std::string oss_seed_beta();
std::string oss_seed_gamma();
std::string oss_seed_delta();
std::string oss_seed_epsilon();
std::string oss_seed_zeta();
std::string oss_seed_eta();
std::string oss_seed_theta();
std::string oss_links_nonce();
std::string oss_links_enciphered();

// The platform gateway road: its switch ("1" = on), the client id and key material the gateway
// knows this build by, the TXT record names ("|"-joined) and the resolver table (see the brand
// file for its form).
std::string gateway_enabled();
std::string gateway_client_id();
std::string gateway_key();
std::string gateway_txt_names();
std::string gateway_resolvers();

inline constexpr std::string_view kVersion = CORVESSA_VERSION;

// Any generated constant by its key (error texts are looked up this way); nullopt if unknown.
std::optional<std::string> lookup(std::string_view key);

}  // namespace corvessa::constants
