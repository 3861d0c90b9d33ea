#!/usr/bin/env bash
# Builds a release of VexaSubtitle from a build tree: the bundle folder, its code signature, the zip
# archive and the release manifest for the release host.
#
#   tools/release/package-release.sh --build BUILD_DIR --version X.Y.Z --key KEY.pem \
#       --certificates CHAIN.pem --url-base https://RELEASE_HOST/downloads --out OUT_DIR \
#       [--notes TEXT] [--notes-i18n JSON_OBJECT] [--executable PROGRAM]
#
# OUT_DIR receives VexaSubtitle-X.Y.Z.zip and linux-x86_64-subtitle.json; put the archive under
# /downloads/ and the manifest under /releases/ on the release host. The bundle's program is the
# build's vexa-subtitle unless --executable names another build of it.
set -euo pipefail

usage() {
  sed -n '2,12p' "$0" >&2
  exit 2
}

build="" version="" key="" certificates="" url_base="" out="" notes="" notes_i18n="" executable=""
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --certificates) certificates=$2; shift 2 ;;
    --url-base) url_base=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --notes-i18n) notes_i18n=$2; shift 2 ;;
    --executable) executable=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ -n $build && -n $version && -n $key && -n $certificates && -n $url_base && -n $out ]] || usage
# The updater accepts exactly three decimal parts of at most eight digits.
[[ $version =~ ^[0-9]{1,8}\.[0-9]{1,8}\.[0-9]{1,8}$ ]] || { echo "package-release: bad version '$version'" >&2; exit 1; }
[[ $url_base =~ ^https://[^/?#@]+/downloads$ ]] || { echo "package-release: --url-base must be https://HOST/downloads" >&2; exit 1; }

executable=${executable:-$build/src/app/vexa-subtitle}
signer="$build/tools/release/vexa-sign-bundle"
for file in "$executable" "$signer" "$key" "$certificates"; do
  [[ -f $file ]] || { echo "package-release: missing $file" >&2; exit 1; }
done
identifier=$("$signer" --print-identifier)

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
bundle="$staging/VexaSubtitle.app"
mkdir -p "$bundle/Contents/MacOS"
install -m 0755 "$executable" "$bundle/Contents/MacOS/VexaSubtitle"
# A release carries no debug information (keep the build's unstripped program for that).
strip --strip-unneeded "$bundle/Contents/MacOS/VexaSubtitle"
# The same information `cmake --install` gives the bundle, with the release's version.
sed -e "s/@VEXA_APP_IDENTIFIER@/$identifier/" -e "s/@VEXA_BUNDLE_VERSION@/$version/" \
  "$(dirname "$0")/../../packaging/Info.plist.in" >"$bundle/Contents/Info.plist"
chmod 0644 "$bundle/Contents/Info.plist"
"$signer" --key "$key" --certificates "$certificates" "$bundle"

mkdir -p "$out"
out=$(cd "$out" && pwd)
name="VexaSubtitle-$version.zip"
rm -f "$out/$name"
# -X: no extra attributes beyond the Unix permissions the signature seals; no links in the bundle.
(cd "$staging" && zip -q -r -X -9 "$out/$name.tmp" VexaSubtitle.app)
mv "$out/$name.tmp" "$out/$name"

size=$(stat -c %s "$out/$name")
digest=$(openssl dgst -sha256 -r "$out/$name" | cut -d' ' -f1)
VERSION=$version URL="$url_base/$name" SIZE=$size DIGEST=$digest NOTES=$notes NOTES_I18N=$notes_i18n python3 - >"$out/linux-x86_64-subtitle.json.tmp" <<'PY'
import json, os
manifest = {
    "version": os.environ["VERSION"],
    "platform": "linux-x86_64",
    "format": "app-zip",
    "url": os.environ["URL"],
    "sizeBytes": int(os.environ["SIZE"]),
    "sha256": os.environ["DIGEST"],
    "releaseNotes": os.environ["NOTES"],
}
if os.environ["NOTES_I18N"]:
    notes = json.loads(os.environ["NOTES_I18N"])
    if not isinstance(notes, dict) or not all(isinstance(v, str) for v in notes.values()):
        raise SystemExit("package-release: --notes-i18n must be a JSON object of strings")
    manifest["releaseNotesI18n"] = notes
print(json.dumps(manifest, ensure_ascii=False, indent=2))
PY
mv "$out/linux-x86_64-subtitle.json.tmp" "$out/linux-x86_64-subtitle.json"
echo "package-release: $out/$name ($size bytes, sha256 $digest) and $out/linux-x86_64-subtitle.json"
