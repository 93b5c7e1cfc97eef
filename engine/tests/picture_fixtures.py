#!/usr/bin/python3
"""Makes the picture-decoding fixtures in a folder with Debian's tools
(ImageMagick, cjpeg, cwebp, img2webp, exiftool, Pillow) and writes
manifest.json: for each case the file, the pixels it must decode to (raw
RGBA, rows from the top), the tolerance per channel and the orientation.

Usage: picture_fixtures.py FOLDER
"""
import io
import json
import os
import struct
import subprocess
import sys

from PIL import Image, ImageCms

W, H = 32, 16
# Eight 8 x 8 blocks, four across and two down, each one colour.
COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255),
           (0, 0, 0), (128, 128, 128), (255, 128, 0), (0, 128, 128)]
ALPHAS = [255, 255, 255, 255, 255, 0, 128, 64]
FOLDER = sys.argv[1]
CASES = []


def path(name):
    return os.path.join(FOLDER, name)


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def block(x, y):
    return (y // 8) * 4 + x // 8


def rgba_source(alpha=True):
    im = Image.new("RGBA", (W, H))
    for y in range(H):
        for x in range(W):
            b = block(x, y)
            im.putpixel((x, y), COLOURS[b] + ((ALPHAS[b] if alpha else 255),))
    return im


def grey_source():
    im = Image.new("L", (W, H))
    for y in range(H):
        for x in range(W):
            im.putpixel((x, y), [76, 150, 29, 255, 0, 128, 165, 75][block(x, y)])
    return im


def add(name, file, expected, tolerance=0, orientation=1):
    """expected: a PIL image of the pixels the file must decode to."""
    raw = name + ".rgba"
    with open(path(raw), "wb") as out:
        out.write(expected.convert("RGBA").tobytes())
    CASES.append({"name": name, "file": file, "expected": raw, "width": expected.width,
                  "height": expected.height, "tolerance": tolerance, "orientation": orientation})


def s15(v):
    return struct.pack(">i", round(v * 65536))


def icc(space, tags):
    """A small version 2 display profile: tags is a list of (signature, data)."""
    header_size, table = 128, 4 + 12 * len(tags)
    offset, directory, body = header_size + table, b"", b""
    for sig, data in tags:
        while (offset + len(body)) % 4:
            body += b"\0"
        directory += sig + struct.pack(">II", offset + len(body), len(data))
        body += data
    size = offset + len(body)
    header = struct.pack(">I", size) + b"\0" * 4 + bytes([2, 0x10, 0, 0]) + b"mntr" + space + b"XYZ "
    header += b"\0" * 12 + b"acsp" + b"\0" * 28 + s15(0.9642) + s15(1.0) + s15(0.8249)
    header += b"\0" * (128 - len(header))
    return header + struct.pack(">I", len(tags)) + directory + body


def desc(text):
    return b"desc\0\0\0\0" + struct.pack(">I", len(text) + 1) + text + b"\0" + b"\0" * 78


def xyz(x, y, z):
    return b"XYZ \0\0\0\0" + s15(x) + s15(y) + s15(z)


def curve(gamma):
    return b"curv\0\0\0\0" + struct.pack(">IH", 1, round(gamma * 256))


D50 = xyz(0.9642, 1.0, 0.8249)
ADOBE = icc(b"RGB ", [(b"desc", desc(b"Adobe RGB test")), (b"wtpt", D50),
                      (b"rXYZ", xyz(0.60974, 0.31111, 0.01947)), (b"gXYZ", xyz(0.20528, 0.62567, 0.06087)),
                      (b"bXYZ", xyz(0.14919, 0.06322, 0.74457)), (b"rTRC", curve(2.2)),
                      (b"gTRC", curve(2.2)), (b"bTRC", curve(2.2))])
GREY_LINEAR = icc(b"GRAY", [(b"desc", desc(b"Grey linear test")), (b"wtpt", D50), (b"kTRC", curve(1.0))])


def to_srgb(im, profile):
    source = ImageCms.ImageCmsProfile(io.BytesIO(profile))
    return ImageCms.profileToProfile(im, source, ImageCms.createProfile("sRGB"), renderingIntent=0,
                                     outputMode="RGB")


def with_alpha_of(rgb, rgba):
    out = rgb.convert("RGBA")
    out.putalpha(rgba.getchannel("A"))
    return out


def decoded(file):
    return Image.open(path(file)).convert("RGBA")


def png_cases(rgba, rgb, grey):
    rgba.save(path("rgba8.png"))
    add("png rgba 8", "rgba8.png", rgba)
    rgb.save(path("rgb8.png"))
    add("png rgb 8", "rgb8.png", rgb)
    rgb.save(path("rgb8_trns.png"), transparency=(255, 0, 0))
    red_clear = rgb.convert("RGBA")
    for y in range(8):
        for x in range(8):
            red_clear.putpixel((x, y), (255, 0, 0, 0))
    add("png rgb 8 with tRNS", "rgb8_trns.png", red_clear)
    grey.save(path("grey8.png"))
    add("png grey 8", "grey8.png", grey)
    grey.save(path("grey8_trns.png"), transparency=0)
    black_clear = grey.convert("RGBA")
    for y in range(8, 16):
        for x in range(0, 8):
            black_clear.putpixel((x, y), (0, 0, 0, 0))
    add("png grey 8 with tRNS", "grey8_trns.png", black_clear)
    grey_alpha = grey.convert("LA")
    grey_alpha.putalpha(rgba.getchannel("A"))
    grey_alpha.save(path("greyalpha8.png"))
    add("png grey and alpha 8", "greyalpha8.png", grey_alpha)
    palette = Image.new("P", (W, H))
    palette.putpalette([c for colour in COLOURS for c in colour])
    for y in range(H):
        for x in range(W):
            palette.putpixel((x, y), block(x, y))
    palette.save(path("palette.png"), transparency=bytes(ALPHAS))
    add("png palette with tRNS", "palette.png", rgba)
    bilevel = grey.point(lambda v: 255 if v >= 128 else 0).convert("1")
    bilevel.save(path("grey1.png"))
    add("png grey 1", "grey1.png", bilevel.convert("L"))
    grey.convert("I").point(lambda v: v * 257).save(path("grey16.png"))
    add("png grey 16", "grey16.png", grey)
    run("convert", path("rgb8.png"), "-depth", "16", "PNG48:" + path("rgb16.png"))
    add("png rgb 16", "rgb16.png", rgb)
    run("convert", path("rgba8.png"), "-depth", "16", "PNG64:" + path("rgba16.png"))
    add("png rgba 16", "rgba16.png", rgba)
    run("convert", path("greyalpha8.png"), "-depth", "16", "-define", "png:color-type=4",
        "-define", "png:bit-depth=16", path("greyalpha16.png"))
    add("png grey and alpha 16", "greyalpha16.png", grey_alpha)
    run("convert", path("rgba8.png"), "-interlace", "PNG", "PNG32:" + path("interlaced.png"))
    add("png interlaced", "interlaced.png", rgba)
    # A profile that doesn't parse is no profile.
    rgb.save(path("garbage_icc.png"), icc_profile=b"not a colour profile at all" * 8)
    add("png with a garbage profile", "garbage_icc.png", rgb)
    rgb.save(path("adobe.png"), icc_profile=ADOBE)
    add("png tagged Adobe RGB", "adobe.png", to_srgb(rgb, ADOBE), tolerance=1)


def jpeg_cases(rgb, grey):
    rgb.save(path("source.ppm"))
    grey.save(path("source.pgm"))
    with open(path("ycc.jpg"), "wb") as out:
        subprocess.run(["cjpeg", "-quality", "100", "-sample", "1x1", path("source.ppm")], stdout=out, check=True)
    add("jpeg ycbcr", "ycc.jpg", rgb, tolerance=2)
    with open(path("progressive.jpg"), "wb") as out:
        subprocess.run(["cjpeg", "-quality", "100", "-sample", "1x1", "-progressive", path("source.ppm")],
                       stdout=out, check=True)
    add("jpeg progressive", "progressive.jpg", rgb, tolerance=2)
    with open(path("grey.jpg"), "wb") as out:
        subprocess.run(["cjpeg", "-quality", "100", path("source.pgm")], stdout=out, check=True)
    add("jpeg grey", "grey.jpg", grey, tolerance=1)
    run("convert", path("source.ppm"), "-colorspace", "CMYK", "-quality", "100", "-sampling-factor", "1x1",
        path("cmyk.jpg"))
    add("jpeg cmyk", "cmyk.jpg", rgb, tolerance=3)
    with open(path("orientation6.jpg"), "wb") as out:
        subprocess.run(["cjpeg", "-quality", "100", "-sample", "1x1", path("source.ppm")], stdout=out, check=True)
    run("exiftool", "-q", "-n", "-Orientation=6", "-overwrite_original", path("orientation6.jpg"))
    add("jpeg with EXIF orientation 6", "orientation6.jpg", rgb, tolerance=2, orientation=6)
    data = open(path("ycc.jpg"), "rb").read()
    broken = b"Exif\0\0II*\0" + struct.pack("<I", 0xFFFFFF00)
    with open(path("broken_exif.jpg"), "wb") as out:
        out.write(data[:2] + b"\xFF\xE1" + struct.pack(">H", len(broken) + 2) + broken + data[2:])
    add("jpeg with broken EXIF", "broken_exif.jpg", rgb, tolerance=2, orientation=0)
    rgb.save(path("adobe.jpg"), quality=100, subsampling=0, icc_profile=ADOBE)
    add("jpeg tagged Adobe RGB", "adobe.jpg", to_srgb(Image.open(path("adobe.jpg")), ADOBE), tolerance=1)
    grey.save(path("grey_profile.jpg"), quality=100, icc_profile=GREY_LINEAR)
    add("jpeg grey with a grey profile", "grey_profile.jpg", to_srgb(Image.open(path("grey_profile.jpg")),
                                                                     GREY_LINEAR), tolerance=1)
    rgb.save(path("garbage_icc.jpg"), quality=100, subsampling=0, icc_profile=b"\x12garbage" * 40)
    add("jpeg with a garbage profile", "garbage_icc.jpg", decoded("garbage_icc.jpg"))


def gif_cases(rgba, rgb):
    palette = Image.new("P", (W, H))
    palette.putpalette([c for colour in COLOURS for c in colour])
    for y in range(H):
        for x in range(W):
            palette.putpixel((x, y), block(x, y))
    palette.save(path("static.gif"))
    add("gif static", "static.gif", rgb)
    palette.save(path("transparent.gif"), transparency=5)
    clear = rgb.convert("RGBA")
    for y in range(8, 16):
        for x in range(8, 16):
            clear.putpixel((x, y), (0, 0, 0, 0))
    add("gif transparent", "transparent.gif", clear)
    rgb.save(path("frame1.png"))
    rgb.transpose(Image.FLIP_LEFT_RIGHT).save(path("frame2.png"))
    run("convert", "-delay", "10", path("frame1.png"), path("frame2.png"), "-loop", "0", path("animated.gif"))
    add("gif animated", "animated.gif", rgb)
    run("convert", path("frame1.png"), "-interlace", "GIF", path("interlaced.gif"))
    add("gif interlaced", "interlaced.gif", rgb)


def webp_cases(rgba, rgb):
    run("cwebp", "-quiet", "-lossless", "-exact", path("rgba8.png"), "-o", path("lossless.webp"))
    add("webp lossless", "lossless.webp", rgba)
    run("cwebp", "-quiet", "-q", "80", path("rgb8.png"), "-o", path("lossy.webp"))
    add("webp lossy", "lossy.webp", decoded("lossy.webp"), tolerance=1)
    run("cwebp", "-quiet", "-q", "80", "-alpha_q", "100", path("rgba8.png"), "-o", path("lossy_alpha.webp"))
    add("webp lossy with alpha", "lossy_alpha.webp", decoded("lossy_alpha.webp"), tolerance=1)
    run("img2webp", "-lossless", path("frame1.png"), path("frame2.png"), "-o", path("animated.webp"))
    add("webp animated", "animated.webp", rgb)
    run("cwebp", "-quiet", "-lossless", "-metadata", "icc", path("adobe.png"), "-o", path("adobe.webp"))
    add("webp tagged Adobe RGB", "adobe.webp", to_srgb(rgb, ADOBE), tolerance=1)
    run("cwebp", "-quiet", "-lossless", path("rgb8.png"), "-o", path("orientation3.webp"))
    run("exiftool", "-q", "-n", "-Orientation=3", "-overwrite_original", path("orientation3.webp"))
    add("webp with EXIF orientation 3", "orientation3.webp", rgb, orientation=3)


def bmp_file(bits, pixel_rows, palette=None, compression=0, top_down=False, header=40, masks=None):
    """pixel_rows: the file's pixel bytes row by row in file order (padded here
    for uncompressed data), or the whole RLE stream."""
    if compression in (1, 2):
        data = pixel_rows
    else:
        stride = (bits * W + 31) // 32 * 4
        data = b"".join(row + b"\0" * (stride - len(row)) for row in pixel_rows)
    table = b""
    if palette:
        entry = 3 if header == 12 else 4
        table = b"".join(bytes([b, g, r]) + (b"" if entry == 3 else b"\0") for r, g, b in palette)
    if header == 12:
        dib = struct.pack("<IHHHH", 12, W, H, 1, bits)
    else:
        dib = struct.pack("<IiiHHIIiiII", header, W, -H if top_down else H, 1, bits, compression, len(data),
                          2835, 2835, len(palette) if palette else 0, 0)
        if header > 40:
            dib += struct.pack("<4I", *(masks or (0, 0, 0, 0)))
            dib += b"\0" * (header - len(dib))
        elif masks:
            dib += struct.pack("<%dI" % len(masks), *masks)
    offset = 14 + len(dib) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + dib + table + data


def bmp_cases(rgba, rgb):
    def rows(pixel, bottom_up=True):
        order = range(H - 1, -1, -1) if bottom_up else range(H)
        return [b"".join(pixel(x, y) for x in range(W)) for y in order]

    def packed(bits):
        def row(y):
            value, out = 0, b""
            for x in range(W):
                value = value << bits | block(x, y) % (1 << bits)
                if (x + 1) * bits % 8 == 0:
                    out += bytes([value])
                    value = 0
            return out
        return [row(y) for y in range(H - 1, -1, -1)]

    def write(name, data, expected, tolerance=0):
        with open(path(name), "wb") as out:
            out.write(data)
        add("bmp " + name[:-4].replace("_", " "), name, expected, tolerance)

    two = [COLOURS[4], COLOURS[3]]
    mono = Image.new("RGB", (W, H))
    for y in range(H):
        for x in range(W):
            mono.putpixel((x, y), two[block(x, y) % 2])
    write("palette1.bmp", bmp_file(1, packed(1), two), mono)
    write("palette4.bmp", bmp_file(4, packed(4), COLOURS), rgb)
    write("palette8.bmp", bmp_file(8, packed(8), COLOURS), rgb)
    write("os2_palette8.bmp", bmp_file(8, packed(8), COLOURS, header=12), rgb)
    bgr = lambda x, y: bytes(reversed(COLOURS[block(x, y)]))
    write("rgb24.bmp", bmp_file(24, rows(bgr)), rgb)
    write("rgb24_top_down.bmp", bmp_file(24, rows(bgr, bottom_up=False), top_down=True), rgb)
    write("rgb32.bmp", bmp_file(32, rows(lambda x, y: bgr(x, y) + b"\x7f")), rgb)

    def five(v, n):
        return round((v >> (8 - n)) * 255 / ((1 << n) - 1))

    def reduced(r5, g, b5):
        im = Image.new("RGB", (W, H))
        for y in range(H):
            for x in range(W):
                r, gg, b = COLOURS[block(x, y)]
                im.putpixel((x, y), (five(r, r5), five(gg, g), five(b, b5)))
        return im

    def p555(x, y):
        r, g, b = COLOURS[block(x, y)]
        return struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)

    def p565(x, y):
        r, g, b = COLOURS[block(x, y)]
        return struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)

    write("rgb555.bmp", bmp_file(16, rows(p555)), reduced(5, 5, 5))
    write("rgb565_bitfields.bmp", bmp_file(16, rows(p565), compression=3, masks=(0xF800, 0x07E0, 0x001F)),
          reduced(5, 6, 5))

    def argb(x, y):
        b = block(x, y)
        return bytes(reversed(COLOURS[b])) + bytes([ALPHAS[b]])

    masks = (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    write("v4_alpha.bmp", bmp_file(32, rows(argb), compression=3, header=108, masks=masks), rgba)
    write("v5_alpha.bmp", bmp_file(32, rows(argb), compression=3, header=124, masks=masks), rgba)

    # RLE: row 0 (the bottom one) drawn as runs, the next in absolute mode,
    # then a delta skips the rest of the picture's left half, which stays clear.
    def runs(four, rows_drawn=H):
        stream = b""
        bottom_up = list(range(H - 1, -1, -1))[:rows_drawn]
        for i, y in enumerate(bottom_up):
            if i == 1:
                values = [block(x, y) for x in range(W)]
                if four:
                    stream += b"\0" + bytes([W]) + bytes(values[k] << 4 | values[k + 1] for k in range(0, W, 2))
                else:
                    stream += b"\0" + bytes([W]) + bytes(values)
            else:
                for start in range(0, W, 8):
                    v = block(start, y)
                    stream += bytes([8, v << 4 | v if four else v])
            stream += b"\0\0"
        return stream if rows_drawn < H else stream + b"\0\1"

    write("rle8.bmp", bmp_file(8, runs(False), COLOURS, compression=1), rgb)
    write("rle4.bmp", bmp_file(4, runs(True), COLOURS, compression=2), rgb)
    partial = rgb.convert("RGBA")
    for x in range(W):
        partial.putpixel((x, 0), (0, 0, 0, 0))
    write("rle8_delta.bmp", bmp_file(8, runs(False, H - 1) + b"\0\2" + bytes([4, 0]) + b"\0\1", COLOURS,
                                     compression=1), partial)
    run("convert", path("rgba8.png"), path("imagemagick_v5.bmp"))
    add("bmp imagemagick 32-bit with alpha", "imagemagick_v5.bmp", rgba)
    run("convert", path("rgb8.png"), "BMP3:" + path("imagemagick_24.bmp"))
    add("bmp imagemagick 24-bit", "imagemagick_24.bmp", rgb)


def tiff_cases(rgba, rgb, grey):
    def tiff(name, source, *options, expected=None, tolerance=0, orientation=1):
        run("convert", path(source), *options, path(name))
        add("tiff " + name[:-4].replace("_", " "), name, expected, tolerance, orientation)

    tiff("rgb8.tif", "rgb8.png", "-depth", "8", "-compress", "none", expected=rgb)
    tiff("rgba8.tif", "rgba8.png", "-depth", "8", expected=rgba)
    tiff("rgba8_associated.tif", "rgba8.png", "-define", "tiff:alpha=associated", expected=rgba, tolerance=2)
    tiff("rgb16.tif", "rgb8.png", "-depth", "16", expected=rgb)
    tiff("rgb_float.tif", "rgb8.png", "-depth", "32", "-define", "quantum:format=floating-point",
         expected=rgb, tolerance=1)
    tiff("grey8.tif", "grey8.png", "-depth", "8", expected=grey)
    tiff("grey16.tif", "grey8.png", "-depth", "16", expected=grey)
    tiff("rgb_lzw.tif", "rgb8.png", "-compress", "lzw", expected=rgb)
    tiff("rgb_tiled.tif", "rgb8.png", "-define", "tiff:tile-geometry=16x16", expected=rgb)
    tiff("palette.tif", "rgb8.png", "-type", "palette", expected=rgb)
    tiff("palette_bottom_left.tif", "rgb8.png", "-type", "palette", "-orient", "bottom-left", expected=rgb,
         orientation=4)


def main():
    os.makedirs(FOLDER, exist_ok=True)
    rgba, grey = rgba_source(), grey_source()
    rgb = rgba_source(alpha=False).convert("RGB")
    png_cases(rgba, rgb, grey)
    jpeg_cases(rgb, grey)
    gif_cases(rgba, rgb)
    webp_cases(rgba, rgb)
    bmp_cases(rgba, rgb)
    tiff_cases(rgba, rgb, grey)
    with open(path("manifest.json"), "w") as out:
        json.dump(CASES, out, indent=1)


main()
