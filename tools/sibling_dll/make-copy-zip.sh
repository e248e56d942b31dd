#!/usr/bin/env bash
# Builds the consent-dialog copy package of the UI stand-in, and a damaged copy of it.
#   make-copy-zip.sh <folder of the .json files> <package.zip> <damaged.zip>
# The package ends with an entry named ../x.json, which an extractor must refuse; zip itself
# will not store such a name, so the entry is renamed afterwards.
set -euo pipefail
src=$1
good=$2
bad=$3
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$src/en.json" "$src/fr.json" "$src/fr-CA.json" "$stage/"
mkdir "$stage/zz"
cp "$src/x.json" "$stage/zz/x.json"
rm -f "$good.tmp"
(cd "$stage" && zip -q -X -D "$good.tmp" en.json fr.json fr-CA.json zz/x.json)
printf '@ zz/x.json\n@=../x.json\n' | zipnote -w "$good.tmp"
mv -f "$good.tmp" "$good"
# Half an archive: the entries' headers are there, the central directory is not.
size=$(stat -c %s "$good")
head -c $((size / 2)) "$good" > "$bad"
