#!/usr/bin/env bash
# Makes sure the locale th_TH.UTF-8 exists on this machine, which a fresh
# Debian-like machine does not have: installs the `locales` package when its
# sources are missing, then compiles the locale with localedef. Needs root for
# both (or sudo). Exits 0 when the locale is usable, 1 with a message saying
# what is missing otherwise.
set -euo pipefail

locale_name=th_TH.UTF-8

have_locale() {
    # locale -a lists the codeset normalised (th_TH.utf8).
    locale -a 2>/dev/null | grep -qix 'th_TH\.utf-\?8'
}

fail() {
    printf 'ensure_locale: %s\n' "$*" >&2
    printf 'ensure_locale: the real-program tests need %s; generate it as root with\n' "$locale_name" >&2
    printf '    apt-get install locales && localedef -i th_TH -f UTF-8 %s\n' "$locale_name" >&2
    exit 1
}

if have_locale; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        as_root=(sudo -n)
    else
        fail "$locale_name is not generated and this user is not root (and has no sudo)"
    fi
fi

if ! command -v localedef >/dev/null 2>&1 || [ ! -e /usr/share/i18n/locales/th_TH ]; then
    command -v apt-get >/dev/null 2>&1 ||
        fail "the locale sources are missing and there is no apt-get to install the locales package"
    printf 'ensure_locale: installing the locales package\n' >&2
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq ||
        fail "apt-get update failed"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq locales ||
        fail "apt-get install locales failed"
fi

printf 'ensure_locale: generating %s\n' "$locale_name" >&2
"${as_root[@]}" localedef -i th_TH -f UTF-8 "$locale_name" ||
    fail "localedef could not generate $locale_name"

have_locale || fail "localedef ran but $locale_name is still not listed by locale -a"
