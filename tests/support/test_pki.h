#pragma once

#include <QString>

namespace tunnelyard::testing {

// PEM files of a throwaway public-key infrastructure for TLS tests.
struct TestPki {
    QString ca_cert;                          // the test CA
    QString server_cert, server_key;          // for IP 127.0.0.1 and DNS localhost, signed by the CA
    QString other_host_cert, other_host_key;  // signed by the CA, only for DNS other.invalid
    QString untrusted_cert, untrusted_key;    // for 127.0.0.1/localhost, signed by a second CA nobody trusts
};

// Generates the CAs, keys (EC P-256, unencrypted) and certificates (valid from a day ago for 30 days)
// in `dir` with the openssl command. Throws std::runtime_error with openssl's standard error when a
// step fails.
TestPki make_test_pki(const QString& dir);

}  // namespace tunnelyard::testing
