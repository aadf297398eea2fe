// Installation settings: values chosen by whoever installs the system, compiled in from the
// installation settings file (config/installation.ini unless the build names another one).
// Files written under one installation are read only under the same one.
#pragma once

#include <cstdint>
#include <string>

namespace installation {

// The fixed 64-byte salt of the stretched password hash.
const uint8_t* PasswordSalt();
constexpr size_t kPasswordSaltSize = 64;

// Pass phrase whose SHA-512 is the key material of the stored SMTP password.
const std::string& SmtpPassPhrase();

// Root public moduli, 32-bit words, least significant first.
constexpr unsigned kRootWords128 = 128;
constexpr unsigned kRootWords256 = 256;
const uint32_t* RootModulus128();
const uint32_t* RootModulus256();

const std::string& WebAddress();
const std::string& DownloadAddress();
const std::string& HomeAddress();
const std::string& SubmissionMailbox();
const std::string& FooterClosingText();
const std::string& ExampleSmtpServer();
const std::string& DonateAddress();
const std::string& ShareAddress();

}  // namespace installation
