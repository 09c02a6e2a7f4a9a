#!/usr/bin/env bash
# Test images for the image loaders, made by nobody here: PngSuite (libpng's source package), the JPEG
# and BMP test images of libjpeg-turbo's, the TIFF test images of libtiff's and the BMP and TGA files
# of Debian's gdk-pixbuf-tests package; DDS files written by ImageMagick and by a small header writer.
# Reference decodes come from Python's PIL (reference.py). Everything lands in a cache directory keyed
# by this recipe, so a second run downloads nothing. Prints the directory on the last line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../../scripts/lib.sh"
PY=/usr/bin/python3  # Debian's interpreter, the one python3-pil belongs to

key=$(uq_hash_files "$here/fetch.sh" "$here/reference.py")
DIR="$UQ_CACHE/imagedata-$key"
if [ -f "$DIR/.complete" ]; then echo "$DIR"; exit 0; fi
uq_say "fetching image test data into $DIR (first run only)"
rm -rf "$DIR"
mkdir -p "$DIR/src" "$DIR/cases"/{png,jpeg,bmp,tga,tiff,dds,fail}
cd "$DIR/src"

# Source packages at bookworm's versions; only their test-image folders are unpacked.
for pkg in libpng1.6 libjpeg-turbo tiff; do
  uq_quiet "imagedata-$pkg" apt-get source -q --download-only "$pkg/bookworm"
done
tar -xf libpng1.6_*.orig.tar.* --wildcards '*/contrib/pngsuite/*.png' '*/contrib/testpngs/*.png'
tar -xf libjpeg-turbo_*.orig.tar.* --wildcards '*/testimages/*'
tar -xf tiff_*.orig.tar.* --wildcards '*/test/images/*'
cp */contrib/pngsuite/*.png "$DIR/cases/png/"
for f in */contrib/testpngs/*.png; do cp "$f" "$DIR/cases/png/t-$(basename "$f")"; done
cp */contrib/testpngs/crashers/*.png "$DIR/cases/fail/"
cp */testimages/*.jpg "$DIR/cases/jpeg/"
cp */testimages/*.bmp "$DIR/cases/bmp/"
find . -path '*/test/images/*' -type f \( -name '*.tif' -o -name '*.tiff' \) -exec cp {} "$DIR/cases/tiff/" \;

# gdk-pixbuf's installed tests: the BMP and TGA reference files and the damaged files.
uq_quiet imagedata-gdk-pixbuf apt-get download -q gdk-pixbuf-tests
dpkg-deb -x gdk-pixbuf-tests_*.deb pixbuf
t=pixbuf/usr/libexec/installed-tests/gdk-pixbuf/test-images
cp "$t"/reftests/tga/*.tga "$DIR/cases/tga/"
find "$t" -name '*.bmp' ! -path '*/fail/*' -exec cp {} "$DIR/cases/bmp/" \;
find "$t" -name '*.tga' ! -path '*/fail/*' ! -path '*/reftests/tga/*' -exec cp {} "$DIR/cases/tga/" \;
cp "$t"/fail/* "$DIR/cases/fail/"
for f in "$t"/randomly-modified/*; do cp "$f" "$DIR/cases/fail/modified-$(basename "$f")"; done
find "$t"/.. -maxdepth 1 -type f \( -name '*.jpg' -o -name '*.png' -o -name '*.tiff' \) -exec cp {} "$DIR/cases/fail/" \;

# DDS written by ImageMagick from a picture with colour and alpha ramps.
"$PY" "$here/reference.py" picture "$DIR/src/picture.png" 64 32
for c in dxt1 dxt5 none; do
  convert "$DIR/src/picture.png" -define dds:compression=$c -define dds:mipmaps=4 "$DIR/cases/dds/im-$c-mips.dds"
  convert "$DIR/src/picture.png" -resize 37x21\! -define dds:compression=$c -define dds:mipmaps=0 "$DIR/cases/dds/im-$c-37x21.dds"
done
convert "$DIR/src/picture.png" -alpha off -define dds:compression=none -define dds:mipmaps=0 "$DIR/cases/dds/im-none-rgb.dds"

uq_quiet imagedata-reference "$PY" "$here/reference.py" cases "$DIR/cases"
rm -rf "$DIR/src"
touch "$DIR/.complete"
find "$UQ_CACHE" -mindepth 1 -maxdepth 1 -name 'imagedata-*' ! -path "$DIR" -exec rm -rf {} +
echo "$DIR"
