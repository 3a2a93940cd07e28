#pragma once
#include <string>

namespace ywpeer {

// Writes a new self-signed certificate (EC P-256, valid from yesterday for ten years) and its
// private key into one PEM file. False, with a reason, when it cannot.
bool MakeSelfSignedCertificate(const std::string& path, const std::string& commonName, std::string* error = nullptr);

} // namespace ywpeer
