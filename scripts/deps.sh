#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and quick when all are
# present; works as root or through sudo.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  # tests
  googletest libgtest-dev libgmock-dev
  # display tests
  xvfb xauth x11-xserver-utils
  # the wallpaper's stacking under a window manager
  openbox
  # Direct3D on OpenGL through EGL: headers and link libraries, Mesa's EGL and its llvmpipe driver
  libegl-dev libgl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri
  # locale sources: tests build a decimal-comma locale with localedef
  locales
  # registry store
  libsqlite3-dev sqlite3
  # settings and language table, tuning text
  libtinyxml-dev libboost-dev
  # windows, input and monitors
  libx11-dev libxrandr-dev libxi-dev libxtst-dev libxss-dev libxext-dev
  # the Wayland back end: client and EGL window libraries, the scanner, xdg-output's XML, key maps
  libwayland-dev libwayland-bin wayland-protocols libxkbcommon-dev
  # its tests: a headless compositor, its screen grabber, key input, the idle daemon
  sway grim wtype swayidle
  # scene files
  protobuf-compiler libprotobuf-dev
  # scene objects' user properties
  nlohmann-json3-dev
  # generated textures and sounds
  libstb-dev libvorbis-dev libogg-dev
  # generated bitmap fonts: FreeType and the face they are rendered from
  libfreetype-dev fonts-dejavu-core
  # vertex-cache order of static meshes
  libmeshoptimizer-dev
  # sound output (DirectSound layer)
  libopenal-dev
  # effect definitions: catalogue headers, meta-effect Lua blocks
  libpugixml-dev libluajit-5.1-dev
  # message boxes and dialogs (the dialog tests' named face is fonts-dejavu-core, above)
  libgtk-3-dev
  # tray balloons on a private session bus, autostart entries checked and launched
  dbus-daemon desktop-file-utils libglib2.0-bin
  # music files through DirectShow: GStreamer with its parsers, decoders and the tests' encoders
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-libav
  # HLSL shaders: HLSL to SPIR-V, SPIR-V to GLSL
  glslang-dev glslang-tools spirv-cross libspirv-cross-c-shared-dev
  # effect definitions: their Lua blocks and the tool that writes them
  libluajit-5.1-dev
  # analytics hits over HTTPS and the report mail over SMTP; the tests' certificate authority,
  # SMTP sink and minidump reader
  libcurl4-openssl-dev libssl-dev openssl python3-aiosmtpd lldb
  # benchmarks: the landscape frame's reference scene; the soak's count of X resources
  glmark2-x11 libxres-dev
  # fuzzing harnesses (scripts/fuzz.sh): clang with libFuzzer and the sanitizers' runtimes
  clang libclang-rt-14-dev
  # the screensaver daemon that starts the installed screensaver on idle
  xscreensaver
  # scripts/shots.sh: its contact sheets
  python3-pil
  # the Debian package (scripts/package.sh): its tools, its icon pictures, its check, and the
  # second daemon that starts it from its files
  dpkg-dev icoutils lintian man-db mate-screensaver
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
