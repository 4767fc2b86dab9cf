#!/usr/bin/env bash
# Makes sure the user running this has subordinate user and group IDs in
# /etc/subuid and /etc/subgid, which sbuild's and autopkgtest's unshare mode
# map a build's users onto: 65,536 of each, after every range the files
# already give out (a fresh machine's files are empty). Adding a range needs
# root; any other user without one is told the line to add. Safe to run
# again: a user who has a range keeps it.
set -euo pipefail

user=$(id -un)
count=65536

for file in /etc/subuid /etc/subgid; do
    if [ -r "$file" ] && awk -F: -v user="$user" -v uid="$(id -u)" -v count="$count" \
        '($1 == user || $1 == uid) && $3 >= count {found = 1} END {exit !found}' "$file"; then
        continue
    fi
    # The first ID past every range given out, and never below 100000, where
    # ordinary users' own IDs end.
    start=$(awk -F: 'BEGIN {next_free = 100000}
                     $2 + $3 > next_free {next_free = $2 + $3}
                     END {print next_free}' "$file" 2>/dev/null || echo 100000)
    line="$user:$start:$count"
    if [ "$(id -u)" -ne 0 ]; then
        printf 'ensure_subids: %s gives %s no range of %d IDs; as root, add the line\n' \
            "$file" "$user" "$count" >&2
        printf '    %s\n' "$line" >&2
        exit 1
    fi
    printf 'ensure_subids: %s: adding %s\n' "$file" "$line" >&2
    printf '%s\n' "$line" >> "$file"
done
