# Every third-party package the project uses is found here, once.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport Test)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
find_package(ZXing CONFIG REQUIRED)
find_package(benchmark CONFIG QUIET)
# The print spooler's client library: asks a printer for its driver's resolution.
find_package(Cups QUIET)

pkg_check_modules(tinyxml REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(curl REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(httplib REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(zbar REQUIRED IMPORTED_TARGET zbar)
pkg_check_modules(qrencode REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(qrcodegencpp REQUIRED IMPORTED_TARGET qrcodegencpp)
find_package(OpenSSL REQUIRED)
# The journal of what was reported, upgraded, printed and exported.
pkg_check_modules(sqlite3 REQUIRED IMPORTED_TARGET sqlite3)
# The workbook layer: new workbooks, zip packages and their XML parts.
pkg_check_modules(xlsxwriter REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(libzip REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(expat REQUIRED IMPORTED_TARGET expat)
find_package(ZLIB REQUIRED)
# Live video: H.264 coding and decoding, picture conversion; sound output.
pkg_check_modules(libavcodec REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(libavutil REQUIRED IMPORTED_TARGET libavutil)
pkg_check_modules(libswscale REQUIRED IMPORTED_TARGET libswscale)
# Live video from other makers' cameras: RTSP sessions and RTP unpacking.
pkg_check_modules(libavformat REQUIRED IMPORTED_TARGET libavformat)
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
