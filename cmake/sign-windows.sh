#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Signs a Windows program or installer in place with osslsigncode (Authenticode, SHA-256),
# where a certificate is given: a PKCS#12 file and its password, from the arguments (which the
# CMake cache fills) or else the environment (MEMSTATUS_SIGN_PKCS12, then
# MEMSTATUS_SIGN_PASSWORD_FILE or MEMSTATUS_SIGN_PASSWORD, and MEMSTATUS_SIGN_TIMESTAMP_URL).
# Without a certificate it leaves the file as it is. The signature names the home page where
# one is given.
# Usage: sign-windows.sh FILE [PKCS12 [PASSWORD_FILE [TIMESTAMP_URL [HOME_PAGE]]]]
set -eu
file=$1
pkcs12=${2:-${MEMSTATUS_SIGN_PKCS12:-}}
password_file=${3:-${MEMSTATUS_SIGN_PASSWORD_FILE:-}}
timestamp=${4:-${MEMSTATUS_SIGN_TIMESTAMP_URL:-}}
home_page=${5:-}
[ -n "$pkcs12" ] || exit 0
if [ -z "$password_file" ]; then
    # Through a file of its own: on a command line, anyone's ps would show the password.
    password_file=$(mktemp)
    # dash runs no EXIT trap when a signal ends it: each of them removes the secret too.
    trap 'rm -f "$password_file"' EXIT
    trap 'rm -f "$password_file"; trap - EXIT; exit 130' INT
    trap 'rm -f "$password_file"; trap - EXIT; exit 143' TERM
    trap 'rm -f "$password_file"; trap - EXIT; exit 129' HUP
    printf '%s' "${MEMSTATUS_SIGN_PASSWORD:-}" >"$password_file"
fi
set -- sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n memstatus
[ -z "$home_page" ] || set -- "$@" -i "$home_page"
[ -z "$timestamp" ] || set -- "$@" -ts "$timestamp"
osslsigncode "$@" -in "$file" -out "$file.signed" >/dev/null
mv "$file.signed" "$file"
