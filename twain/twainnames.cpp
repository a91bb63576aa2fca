/*
 * Turns TWAIN numeric codes into their symbolic names for the trace: capability ids, condition
 * codes, extended image info ids, and the values that capabilities and info ids carry. Each public
 * function finds the code in a constant table, either by a linear scan over Name pairs or by
 * direct index for condition codes and info ids. When nothing matches, it formats a hex fallback
 * text into one of three static 1024-byte buffers handed out in turn. CapabilityValueToString
 * dispatches on item type and names integer values through capabilityValueName's per-capability
 * tables. ExtImageInfoValueToString reuses that path for info ids that share a capability's value
 * set. Returned pointers are either string literals or rotating buffers, so a caller that keeps
 * one across three more calls must copy it first.
 */
#include "twainnames.h"

#include "twaincontainers.h"

#include <cstdio>
#include <cstring>

namespace {

// Fallback texts rotate through three buffers, so a line may show three.
char gNames[3][1024] = {};
// Index of the buffer the next call hands out; it stays within 0 to 2 and is shared by every
// function in this file.
int gNextName = 0;

// Returns the current buffer, emptied, and advances the index modulo 3. For example, with the
// index at 2 it returns gNames[2] and sets the index to 0, so the fourth call in a row reuses the
// first buffer and overwrites its text.
char *nextTempBuffer()
{
    char *buffer = gNames[gNextName];
    gNextName = (gNextName + 1) % 3;
    // Emptying the buffer first means a caller that writes nothing still gets an empty string
    // rather than text left from three calls earlier.
    buffer[0] = '\0';
    return buffer;
}

// Formats exactly one unsigned value into the next buffer. The format must hold a single
// conversion that takes an unsigned. snprintf cuts the text at 1023 characters and always
// terminates it. For example, "ConditionCode 0x:%04X" with 0x21 gives "ConditionCode 0x:0021".
const char *fallback(const char *format, unsigned value)
{
    char *buffer = nextTempBuffer();
    std::snprintf(buffer, 1024, format, value);
    return buffer;
}

// A code paired with its symbolic name. The tables are scanned in order and the first match wins,
// so a repeated value would hide any later entry with the same value.
struct Name
{
    TW_UINT32 value;
    const char *name;
};

// Linear scan over a fixed-size table, whose length N the template deduces from the array
// reference. It returns null when the value is absent, and every caller treats that null as "use
// the fallback text".
template <std::size_t N>
const char *lookup(const Name (&table)[N], TW_UINT32 value)
{
    for (const Name &n : table)
        if (n.value == value)
            return n.name;
    return nullptr;
}

// Builds a Name from a value and the stringized prefix and name, which join as adjacent literals:
// N(TWPT_, RGB, 2) gives {2, "TWPT_RGB"}. The arguments are only stringized, so names that start
// with a digit, such as 1PASSDUPLEX or 444YCBCR, work as well. The macro is undefined once the
// tables end.
#define N(prefix, name, value) {value, #prefix #name}

// Capability names by exact id. The table is kept in id order, but lookup does not depend on that
// order. Only 0x8000 itself matches CAP_CUSTOMBASE; every other custom id gets the "Custom CAP"
// fallback from CapabilityToString.
const Name kCaps[] = {
    {0x0001, "CAP_XFERCOUNT"}, {0x0100, "ICAP_COMPRESSION"}, {0x0101, "ICAP_PIXELTYPE"}, {0x0102, "ICAP_UNITS"},
    {0x0103, "ICAP_XFERMECH"}, {0x1000, "CAP_AUTHOR"}, {0x1001, "CAP_CAPTION"}, {0x1002, "CAP_FEEDERENABLED"},
    {0x1003, "CAP_FEEDERLOADED"}, {0x1004, "CAP_TIMEDATE"}, {0x1005, "CAP_SUPPORTEDCAPS"},
    {0x1006, "CAP_EXTENDEDCAPS"}, {0x1007, "CAP_AUTOFEED"}, {0x1008, "CAP_CLEARPAGE"}, {0x1009, "CAP_FEEDPAGE"},
    {0x100a, "CAP_REWINDPAGE"}, {0x100b, "CAP_INDICATORS"}, {0x100d, "CAP_PAPERDETECTABLE"},
    {0x100e, "CAP_UICONTROLLABLE"}, {0x100f, "CAP_DEVICEONLINE"}, {0x1010, "CAP_AUTOSCAN"},
    {0x1011, "CAP_THUMBNAILSENABLED"}, {0x1012, "CAP_DUPLEX"}, {0x1013, "CAP_DUPLEXENABLED"},
    {0x1014, "CAP_ENABLEDSUIONLY"}, {0x1015, "CAP_CUSTOMDSDATA"}, {0x1016, "CAP_ENDORSER"},
    {0x1017, "CAP_JOBCONTROL"}, {0x1018, "CAP_ALARMS"}, {0x1019, "CAP_ALARMVOLUME"},
    {0x101a, "CAP_AUTOMATICCAPTURE"}, {0x101b, "CAP_TIMEBEFOREFIRSTCAPTURE"}, {0x101c, "CAP_TIMEBETWEENCAPTURES"},
    {0x101d, "CAP_CLEARBUFFERS"}, {0x101e, "CAP_MAXBATCHBUFFERS"}, {0x101f, "CAP_DEVICETIMEDATE"},
    {0x1020, "CAP_POWERSUPPLY"}, {0x1021, "CAP_CAMERAPREVIEWUI"}, {0x1022, "CAP_DEVICEEVENT"},
    {0x1024, "CAP_SERIALNUMBER"}, {0x1026, "CAP_PRINTER"}, {0x1027, "CAP_PRINTERENABLED"},
    {0x1028, "CAP_PRINTERINDEX"}, {0x1029, "CAP_PRINTERMODE"}, {0x102a, "CAP_PRINTERSTRING"},
    {0x102b, "CAP_PRINTERSUFFIX"}, {0x102c, "CAP_LANGUAGE"}, {0x102d, "CAP_FEEDERALIGNMENT"},
    {0x102e, "CAP_FEEDERORDER"}, {0x1030, "CAP_REACQUIREALLOWED"}, {0x1032, "CAP_BATTERYMINUTES"},
    {0x1033, "CAP_BATTERYPERCENTAGE"}, {0x1034, "CAP_CAMERASIDE"}, {0x1035, "CAP_SEGMENTED"},
    {0x1036, "CAP_CAMERAENABLED"}, {0x1037, "CAP_CAMERAORDER"}, {0x1038, "CAP_MICRENABLED"},
    {0x1039, "CAP_FEEDERPREP"}, {0x103a, "CAP_FEEDERPOCKET"}, {0x103b, "CAP_AUTOMATICSENSEMEDIUM"},
    {0x103c, "CAP_CUSTOMINTERFACEGUID"}, {0x103d, "CAP_SUPPORTEDCAPSSEGMENTUNIQUE"}, {0x103e, "CAP_SUPPORTEDDATS"},
    {0x103f, "CAP_DOUBLEFEEDDETECTION"}, {0x1040, "CAP_DOUBLEFEEDDETECTIONLENGTH"},
    {0x1041, "CAP_DOUBLEFEEDDETECTIONSENSITIVITY"}, {0x1042, "CAP_DOUBLEFEEDDETECTIONRESPONSE"},
    {0x1043, "CAP_PAPERHANDLING"}, {0x1044, "CAP_INDICATORSMODE"}, {0x1045, "CAP_PRINTERVERTICALOFFSET"},
    {0x1046, "CAP_POWERSAVETIME"}, {0x1047, "CAP_PRINTERCHARROTATION"}, {0x1048, "CAP_PRINTERFONTSTYLE"},
    {0x1049, "CAP_PRINTERINDEXLEADCHAR"}, {0x104a, "CAP_PRINTERINDEXMAXVALUE"},
    {0x104b, "CAP_PRINTERINDEXNUMDIGITS"}, {0x104c, "CAP_PRINTERINDEXSTEP"}, {0x104d, "CAP_PRINTERINDEXTRIGGER"},
    {0x104e, "CAP_PRINTERSTRINGPREVIEW"}, {0x1100, "ICAP_AUTOBRIGHT"}, {0x1101, "ICAP_BRIGHTNESS"},
    {0x1103, "ICAP_CONTRAST"}, {0x1104, "ICAP_CUSTHALFTONE"}, {0x1105, "ICAP_EXPOSURETIME"},
    {0x1106, "ICAP_FILTER"}, {0x1107, "ICAP_FLASHUSED"}, {0x1108, "ICAP_GAMMA"}, {0x1109, "ICAP_HALFTONES"},
    {0x110a, "ICAP_HIGHLIGHT"}, {0x110c, "ICAP_IMAGEFILEFORMAT"}, {0x110d, "ICAP_LAMPSTATE"},
    {0x110e, "ICAP_LIGHTSOURCE"}, {0x1110, "ICAP_ORIENTATION"}, {0x1111, "ICAP_PHYSICALWIDTH"},
    {0x1112, "ICAP_PHYSICALHEIGHT"}, {0x1113, "ICAP_SHADOW"}, {0x1114, "ICAP_FRAMES"},
    {0x1116, "ICAP_XNATIVERESOLUTION"}, {0x1117, "ICAP_YNATIVERESOLUTION"}, {0x1118, "ICAP_XRESOLUTION"},
    {0x1119, "ICAP_YRESOLUTION"}, {0x111a, "ICAP_MAXFRAMES"}, {0x111b, "ICAP_TILES"}, {0x111c, "ICAP_BITORDER"},
    {0x111d, "ICAP_CCITTKFACTOR"}, {0x111e, "ICAP_LIGHTPATH"}, {0x111f, "ICAP_PIXELFLAVOR"},
    {0x1120, "ICAP_PLANARCHUNKY"}, {0x1121, "ICAP_ROTATION"}, {0x1122, "ICAP_SUPPORTEDSIZES"},
    {0x1123, "ICAP_THRESHOLD"}, {0x1124, "ICAP_XSCALING"}, {0x1125, "ICAP_YSCALING"},
    {0x1126, "ICAP_BITORDERCODES"}, {0x1127, "ICAP_PIXELFLAVORCODES"}, {0x1128, "ICAP_JPEGPIXELTYPE"},
    {0x112a, "ICAP_TIMEFILL"}, {0x112b, "ICAP_BITDEPTH"}, {0x112c, "ICAP_BITDEPTHREDUCTION"},
    {0x112d, "ICAP_UNDEFINEDIMAGESIZE"}, {0x112e, "ICAP_IMAGEDATASET"}, {0x112f, "ICAP_EXTIMAGEINFO"},
    {0x1130, "ICAP_MINIMUMHEIGHT"}, {0x1131, "ICAP_MINIMUMWIDTH"}, {0x1134, "ICAP_AUTODISCARDBLANKPAGES"},
    {0x1136, "ICAP_FLIPROTATION"}, {0x1137, "ICAP_BARCODEDETECTIONENABLED"},
    {0x1138, "ICAP_SUPPORTEDBARCODETYPES"}, {0x1139, "ICAP_BARCODEMAXSEARCHPRIORITIES"},
    {0x113a, "ICAP_BARCODESEARCHPRIORITIES"}, {0x113b, "ICAP_BARCODESEARCHMODE"},
    {0x113c, "ICAP_BARCODEMAXRETRIES"}, {0x113d, "ICAP_BARCODETIMEOUT"}, {0x113e, "ICAP_ZOOMFACTOR"},
    {0x113f, "ICAP_PATCHCODEDETECTIONENABLED"}, {0x1140, "ICAP_SUPPORTEDPATCHCODETYPES"},
    {0x1141, "ICAP_PATCHCODEMAXSEARCHPRIORITIES"}, {0x1142, "ICAP_PATCHCODESEARCHPRIORITIES"},
    {0x1143, "ICAP_PATCHCODESEARCHMODE"}, {0x1144, "ICAP_PATCHCODEMAXRETRIES"}, {0x1145, "ICAP_PATCHCODETIMEOUT"},
    {0x1146, "ICAP_FLASHUSED2"}, {0x1147, "ICAP_IMAGEFILTER"}, {0x1148, "ICAP_NOISEFILTER"},
    {0x1149, "ICAP_OVERSCAN"}, {0x1150, "ICAP_AUTOMATICBORDERDETECTION"}, {0x1151, "ICAP_AUTOMATICDESKEW"},
    {0x1152, "ICAP_AUTOMATICROTATE"}, {0x1153, "ICAP_JPEGQUALITY"}, {0x1154, "ICAP_FEEDERTYPE"},
    {0x1155, "ICAP_ICCPROFILE"}, {0x1156, "ICAP_AUTOSIZE"}, {0x1157, "ICAP_AUTOMATICCROPUSESFRAME"},
    {0x1158, "ICAP_AUTOMATICLENGTHDETECTION"}, {0x1159, "ICAP_AUTOMATICCOLORENABLED"},
    {0x115a, "ICAP_AUTOMATICCOLORNONCOLORPIXELTYPE"}, {0x115b, "ICAP_COLORMANAGEMENTENABLED"},
    {0x115c, "ICAP_IMAGEMERGE"}, {0x115d, "ICAP_IMAGEMERGEHEIGHTTHRESHOLD"}, {0x115e, "ICAP_SUPPORTEDEXTIMAGEINFO"},
    {0x115f, "ICAP_FILMTYPE"}, {0x1160, "ICAP_MIRROR"}, {0x1161, "ICAP_JPEGSUBSAMPLING"},
    {0x1201, "ACAP_AUDIOFILEFORMAT"}, {0x1202, "ACAP_XFERMECH"}, {0x8000, "CAP_CUSTOMBASE"},
};

// Indexed directly by condition code. The entries at 7 and 8 are null, so those codes get the
// fallback, as does any code of 30 or more; the size here must match the bound checked in
// ConditionCodeToString.
const char *const kConditions[30] = {
    "TWCC_SUCCESS", "TWCC_BUMMER", "TWCC_LOWMEMORY", "TWCC_NODS", "TWCC_MAXCONNECTIONS", "TWCC_OPERATIONERROR",
    "TWCC_BADCAP", nullptr, nullptr, "TWCC_BADPROTOCOL", "TWCC_BADVALUE", "TWCC_SEQERROR", "TWCC_BADDEST",
    "TWCC_CAPUNSUPPORTED", "TWCC_CAPBADOPERATION", "TWCC_CAPSEQERROR", "TWCC_DENIED", "TWCC_FILEEXISTS",
    "TWCC_FILENOTFOUND", "TWCC_NOTEMPTY", "TWCC_PAPERJAM", "TWCC_PAPERDOUBLEFEED", "TWCC_FILEWRITEERROR",
    "TWCC_CHECKDEVICEONLINE", "TWCC_INTERLOCK", "TWCC_DAMAGEDCORNER", "TWCC_FOCUSERROR", "TWCC_DOCTOOLIGHT",
    "TWCC_DOCTOODARK", "TWCC_NOMEDIA",
};

// TWEI_BARCODEX (0x1200) onwards; 0x1238 is shared by two names in the
// standard and shown as the later one.
const char *const kExtInfos[] = {
    "TWEI_BARCODEX", "TWEI_BARCODEY", "TWEI_BARCODETEXT", "TWEI_BARCODETYPE", "TWEI_DESHADETOP",
    "TWEI_DESHADELEFT", "TWEI_DESHADEBOTTOM", "TWEI_DESHADERIGHT", "TWEI_DESHADEHEIGHT", "TWEI_DESHADEWIDTH",
    "TWEI_DESHADESIZE", "TWEI_SPECKLESREMOVED", "TWEI_HORZLINEXCOORD", "TWEI_HORZLINEYCOORD",
    "TWEI_HORZLINELENGTH", "TWEI_HORZLINETHICKNESS", "TWEI_VERTLINEXCOORD", "TWEI_VERTLINEYCOORD",
    "TWEI_VERTLINELENGTH", "TWEI_VERTLINETHICKNESS", "TWEI_PATCHCODE", "TWEI_ENDORSEDTEXT", "TWEI_FORMCONFIDENCE",
    "TWEI_FORMTEMPLATEMATCH", "TWEI_FORMTEMPLATEPAGEMATCH", "TWEI_FORMHORZDOCOFFSET", "TWEI_FORMVERTDOCOFFSET",
    "TWEI_BARCODECOUNT", "TWEI_BARCODECONFIDENCE", "TWEI_BARCODEROTATION", "TWEI_BARCODETEXTLENGTH",
    "TWEI_DESHADECOUNT", "TWEI_DESHADEBLACKCOUNTOLD", "TWEI_DESHADEBLACKCOUNTNEW", "TWEI_DESHADEBLACKRLMIN",
    "TWEI_DESHADEBLACKRLMAX", "TWEI_DESHADEWHITECOUNTOLD", "TWEI_DESHADEWHITECOUNTNEW", "TWEI_DESHADEWHITERLMIN",
    "TWEI_DESHADEWHITERLAVE", "TWEI_DESHADEWHITERLMAX", "TWEI_BLACKSPECKLESREMOVED", "TWEI_WHITESPECKLESREMOVED",
    "TWEI_HORZLINECOUNT", "TWEI_VERTLINECOUNT", "TWEI_DESKEWSTATUS", "TWEI_SKEWORIGINALANGLE",
    "TWEI_SKEWFINALANGLE", "TWEI_SKEWCONFIDENCE", "TWEI_SKEWWINDOWX1", "TWEI_SKEWWINDOWY1", "TWEI_SKEWWINDOWX2",
    "TWEI_SKEWWINDOWY2", "TWEI_SKEWWINDOWX3", "TWEI_SKEWWINDOWY3", "TWEI_SKEWWINDOWX4", "TWEI_BOOKNAME",
    "TWEI_CHAPTERNUMBER", "TWEI_DOCUMENTNUMBER", "TWEI_PAGENUMBER", "TWEI_CAMERA", "TWEI_FRAMENUMBER",
    "TWEI_FRAME", "TWEI_PIXELFLAVOR", "TWEI_ICCPROFILE", "TWEI_LASTSEGMENT", "TWEI_SEGMENTNUMBER", "TWEI_MAGDATA",
    "TWEI_MAGTYPE", "TWEI_PAGESIDE",
};
// Fixes the table at 0x46 entries, the count ExtImageInfoToString relies on when it indexes by
// infoId - TWEI_BARCODEX. Adding or removing a name stops the build until the count and the
// checked range agree again.
static_assert(sizeof kExtInfos / sizeof kExtInfos[0] == 0x46, "TWEI_BARCODEX to TWEI_PAGESIDE");

// This id lies one past the kExtInfos range (0x1200 + 0x46). ExtImageInfoToString therefore prints
// it through the fallback, while ExtImageInfoValueToString still names its values through
// kFileSystems.
constexpr TW_UINT16 kTweiFileSystemSource = 0x1246;

// Value tables for the enumerating capabilities. They are matched exactly, so gaps in a table,
// such as 12 to 15 here, fall to the "0x%04X" fallback in CapabilityValueToString.
const Name kPixelTypes[] = {N(TWPT_, BW, 0), N(TWPT_, GRAY, 1), N(TWPT_, RGB, 2), N(TWPT_, PALETTE, 3),
                            N(TWPT_, CMY, 4), N(TWPT_, CMYK, 5), N(TWPT_, YUV, 6), N(TWPT_, YUVK, 7),
                            N(TWPT_, CIEXYZ, 8), N(TWPT_, LAB, 9), N(TWPT_, SRGB, 10), N(TWPT_, SCRGB, 11),
                            N(TWPT_, INFRARED, 16)};
const Name kCompressions[] = {N(TWCP_, NONE, 0), N(TWCP_, PACKBITS, 1), N(TWCP_, GROUP31D, 2),
                              N(TWCP_, GROUP31DEOL, 3), N(TWCP_, GROUP32D, 4), N(TWCP_, GROUP4, 5),
                              N(TWCP_, JPEG, 6), N(TWCP_, LZW, 7), N(TWCP_, JBIG, 8), N(TWCP_, PNG, 9),
                              N(TWCP_, RLE4, 10), N(TWCP_, RLE8, 11), N(TWCP_, BITFIELDS, 12), N(TWCP_, ZIP, 13),
                              N(TWCP_, JPEG2000, 14)};
const Name kUnits[] = {N(TWUN_, INCHES, 0), N(TWUN_, CENTIMETERS, 1), N(TWUN_, PICAS, 2), N(TWUN_, POINTS, 3),
                       N(TWUN_, TWIPS, 4), N(TWUN_, PIXELS, 5), N(TWUN_, MILLIMETERS, 6)};
const Name kXferMechs[] = {N(TWSX_, NATIVE, 0), N(TWSX_, FILE, 1), N(TWSX_, MEMORY, 2), N(TWSX_, MEMFILE, 4)};
const Name kFileFormats[] = {N(TWFF_, TIFF, 0), N(TWFF_, PICT, 1), N(TWFF_, BMP, 2), N(TWFF_, XBM, 3),
                             N(TWFF_, JFIF, 4), N(TWFF_, FPX, 5), N(TWFF_, TIFFMULTI, 6), N(TWFF_, PNG, 7),
                             N(TWFF_, SPIFF, 8), N(TWFF_, EXIF, 9), N(TWFF_, PDF, 10), N(TWFF_, JP2, 11),
                             N(TWFF_, JPX, 13), N(TWFF_, DEJAVU, 14), N(TWFF_, PDFA, 15), N(TWFF_, PDFA2, 16)};
const Name kFlavors[] = {N(TWPF_, CHOCOLATE, 0), N(TWPF_, VANILLA, 1)};
const Name kDuplex[] = {N(TWDX_, NONE, 0), N(TWDX_, 1PASSDUPLEX, 1), N(TWDX_, 2PASSDUPLEX, 2)};
const Name kCameraSides[] = {N(TWCS_, BOTH, 0), N(TWCS_, TOP, 1), N(TWCS_, BOTTOM, 2)};
const Name kBarcodeTypes[] = {
    N(TWBT_, 3OF9, 0), N(TWBT_, 2OF5INTERLEAVED, 1), N(TWBT_, 2OF5NONINTERLEAVED, 2), N(TWBT_, CODE93, 3),
    N(TWBT_, CODE128, 4), N(TWBT_, UCC128, 5), N(TWBT_, CODABAR, 6), N(TWBT_, UPCA, 7), N(TWBT_, UPCE, 8),
    N(TWBT_, EAN8, 9), N(TWBT_, EAN13, 10), N(TWBT_, POSTNET, 11), N(TWBT_, PDF417, 12),
    N(TWBT_, 2OF5INDUSTRIAL, 13), N(TWBT_, 2OF5MATRIX, 14), N(TWBT_, 2OF5DATALOGIC, 15), N(TWBT_, 2OF5IATA, 16),
    N(TWBT_, 3OF9FULLASCII, 17), N(TWBT_, CODABARWITHSTARTSTOP, 18), N(TWBT_, MAXICODE, 19),
    N(TWBT_, QRCODE, 20)};
const Name kBitOrders[] = {N(TWBO_, LSBFIRST, 0), N(TWBO_, MSBFIRST, 1)};
const Name kLightSources[] = {N(TWLS_, RED, 0), N(TWLS_, GREEN, 1), N(TWLS_, BLUE, 2), N(TWLS_, NONE, 3),
                              N(TWLS_, WHITE, 4), N(TWLS_, UV, 5), N(TWLS_, IR, 6)};
const Name kOrientations[] = {N(TWOR_, ROT0, 0), N(TWOR_, ROT90, 1), N(TWOR_, ROT180, 2), N(TWOR_, ROT270, 3),
                              N(TWOR_, AUTO, 4), N(TWOR_, AUTOTEXT, 5), N(TWOR_, AUTOPICTURE, 6)};
const Name kFilters[] = {N(TWFT_, RED, 0), N(TWFT_, GREEN, 1), N(TWFT_, BLUE, 2), N(TWFT_, NONE, 3),
                         N(TWFT_, WHITE, 4), N(TWFT_, CYAN, 5), N(TWFT_, MAGENTA, 6), N(TWFT_, YELLOW, 7),
                         N(TWFT_, BLACK, 8)};
const Name kSizes[] = {N(TWSS_, NONE, 0), N(TWSS_, A4, 1), N(TWSS_, JISB5, 2), N(TWSS_, USLETTER, 3),
                       N(TWSS_, USLEGAL, 4), N(TWSS_, A5, 5), N(TWSS_, ISOB4, 6), N(TWSS_, ISOB6, 7),
                       N(TWSS_, USLEDGER, 9), N(TWSS_, USEXECUTIVE, 10), N(TWSS_, A3, 11), N(TWSS_, ISOB3, 12),
                       N(TWSS_, A6, 13), N(TWSS_, C4, 14), N(TWSS_, C5, 15), N(TWSS_, C6, 16)};
const Name kPlanar[] = {N(TWPC_, CHUNKY, 0), N(TWPC_, PLANAR, 1)};
const Name kReductions[] = {N(TWBR_, THRESHOLD, 0), N(TWBR_, HALFTONE, 1), N(TWBR_, CUSTHALFTONE, 2),
                            N(TWBR_, DIFFUSION, 3), N(TWBR_, DYNAMICTHRESHOLD, 4)};
const Name kJobControls[] = {N(TWJC_, NONE, 0), N(TWJC_, JSIC, 1), N(TWJC_, JSIS, 2), N(TWJC_, JSXC, 3),
                             N(TWJC_, JSXS, 4)};
const Name kLightPaths[] = {N(TWLP_, REFLECTIVE, 0), N(TWLP_, TRANSMISSIVE, 1)};
const Name kAlignments[] = {N(TWFA_, NONE, 0), N(TWFA_, LEFT, 1), N(TWFA_, CENTER, 2), N(TWFA_, RIGHT, 3)};
const Name kFeederOrders[] = {N(TWFO_, FIRSTPAGEFIRST, 0), N(TWFO_, LASTPAGEFIRST, 1)};
const Name kPowerSupplies[] = {N(TWPS_, EXTERNAL, 0), N(TWPS_, BATTERY, 1)};
const Name kPrinters[] = {N(TWPR_, IMPRINTERTOPBEFORE, 0), N(TWPR_, IMPRINTERTOPAFTER, 1),
                          N(TWPR_, IMPRINTERBOTTOMBEFORE, 2), N(TWPR_, IMPRINTERBOTTOMAFTER, 3),
                          N(TWPR_, ENDORSERTOPBEFORE, 4), N(TWPR_, ENDORSERTOPAFTER, 5),
                          N(TWPR_, ENDORSERBOTTOMBEFORE, 6), N(TWPR_, ENDORSERBOTTOMAFTER, 7)};
const Name kPrinterModes[] = {N(TWPM_, SINGLESTRING, 0), N(TWPM_, MULTISTRING, 1), N(TWPM_, COMPOUNDSTRING, 2)};
const Name kFlashes[] = {N(TWFL_, NONE, 0), N(TWFL_, OFF, 1), N(TWFL_, ON, 2), N(TWFL_, AUTO, 3),
                         N(TWFL_, REDEYE, 4)};
// Matched exactly like every other table. A value not listed, such as 2 or 12, gets the hex
// fallback instead of a name.
const Name kImageFilters[] = {N(TWIF_, NONE, 0), N(TWIF_, AUTO, 1), N(TWIF_, LOWPASS, 4), N(TWIF_, BANDPASS, 8),
                              N(TWIF_, HIGHPASS, 16)};
const Name kNoiseFilters[] = {N(TWNF_, NONE, 0), N(TWNF_, AUTO, 1), N(TWNF_, LONEPIXEL, 2),
                              N(TWNF_, MAJORITYRULE, 3)};
const Name kOverscans[] = {N(TWOV_, NONE, 0), N(TWOV_, AUTO, 1), N(TWOV_, TOPBOTTOM, 2), N(TWOV_, LEFTRIGHT, 3),
                           N(TWOV_, ALL, 4)};
const Name kFeederTypes[] = {N(TWFE_, GENERAL, 0), N(TWFE_, PHOTO, 1)};
const Name kMerges[] = {N(TWIM_, NONE, 0), N(TWIM_, FRONTONTOP, 1), N(TWIM_, FRONTONBOTTOM, 2),
                        N(TWIM_, FRONTONLEFT, 3), N(TWIM_, FRONTONRIGHT, 4)};
const Name kFlipRotations[] = {N(TWFR_, BOOK, 0), N(TWFR_, FANFOLD, 1)};
const Name kSearchModes[] = {N(TWBD_, HORZ, 0), N(TWBD_, VERT, 1), N(TWBD_, HORZVERT, 2), N(TWBD_, VERTHORZ, 3)};
const Name kPatchCodes[] = {N(TWPCH_, PATCH1, 0), N(TWPCH_, PATCH2, 1), N(TWPCH_, PATCH3, 2),
                            N(TWPCH_, PATCH4, 3), N(TWPCH_, PATCH6, 4), N(TWPCH_, PATCHT, 5)};
const Name kDoubleFeeds[] = {N(TWDF_, ULTRASONIC, 0), N(TWDF_, BYLENGTH, 1), N(TWDF_, INFRARED, 2)};
const Name kDoubleFeedResponses[] = {N(TWDP_, STOP, 0), N(TWDP_, STOPANDWAIT, 1), N(TWDP_, SOUND, 2),
                                     N(TWDP_, DONOTIMPRINT, 3)};
const Name kSegmented[] = {N(TWSG_, NONE, 0), N(TWSG_, AUTO, 1), N(TWSG_, MANUAL, 2)};
const Name kAlarms[] = {N(TWAL_, ALARM, 0), N(TWAL_, FEEDERERROR, 1), N(TWAL_, FEEDERWARNING, 2),
                        N(TWAL_, BARCODE, 3), N(TWAL_, DOUBLEFEED, 4), N(TWAL_, JAM, 5), N(TWAL_, PATCHCODE, 6),
                        N(TWAL_, POWER, 7), N(TWAL_, SKEW, 8)};
const Name kIndicatorModes[] = {N(TWCI_, INFO, 0), N(TWCI_, WARNING, 1), N(TWCI_, ERROR, 2), N(TWCI_, WARMUP, 3)};
const Name kPaperHandlings[] = {N(TWPH_, NORMAL, 0), N(TWPH_, FRAGILE, 1), N(TWPH_, THICK, 2),
                                N(TWPH_, TRIFOLD, 3), N(TWPH_, PHOTOGRAPH, 4)};
const Name kSubsamplings[] = {N(TWJS_, 444YCBCR, 0), N(TWJS_, 444RGB, 1), N(TWJS_, 422, 2), N(TWJS_, 421, 3),
                              N(TWJS_, 411, 4), N(TWJS_, 420, 5), N(TWJS_, 410, 6), N(TWJS_, 311, 7)};
const Name kMirrors[] = {N(TWMR_, NONE, 0), N(TWMR_, VERTICAL, 1), N(TWMR_, HORIZONTAL, 2)};
const Name kFilmTypes[] = {N(TWFM_, POSITIVE, 0), N(TWFM_, NEGATIVE, 1)};
const Name kAutoSizes[] = {N(TWAS_, NONE, 0), N(TWAS_, AUTO, 1), N(TWAS_, CURRENT, 2)};
const Name kClearBuffers[] = {N(TWCB_, AUTO, 0), N(TWCB_, CLEAR, 1), N(TWCB_, NOCLEAR, 2)};
// Only two languages are named here; any other language code prints as hex.
const Name kLanguages[] = {N(TWLG_, ENGLISH, 2), N(TWLG_, CHINESE_SIMPLIFIED, 41)};
const Name kRotations[] = {N(TWBCOR_, ROT0, 0), N(TWBCOR_, ROT90, 1), N(TWBCOR_, ROT180, 2),
                           N(TWBCOR_, ROT270, 3), N(TWBCOR_, ROTX, 4)};
const Name kDeskews[] = {N(TWDSK_, SUCCESS, 0), N(TWDSK_, REPORTONLY, 1), N(TWDSK_, FAIL, 2),
                         N(TWDSK_, DISABLED, 3)};
const Name kMagTypes[] = {N(TWMD_, MICR, 0), N(TWMD_, RAW, 1), N(TWMD_, INVALID, 2)};
const Name kFileSystems[] = {N(TWFY_, CAMERA, 0), N(TWFY_, CAMERATOP, 1), N(TWFY_, CAMERABOTTOM, 2),
                             N(TWFY_, CAMERAPREVIEW, 3), N(TWFY_, DOMAIN, 4), N(TWFY_, HOST, 5),
                             N(TWFY_, DIRECTORY, 6), N(TWFY_, IMAGE, 7), N(TWFY_, UNKNOWN, 8)};

#undef N

// The value name of an integer value of that capability; false when the
// capability has no value names.
bool capabilityValueName(TW_UINT16 cap, TW_UINT32 value, const char **name)
{
// Each case stores the table's result and returns true, which means "this capability has value
// names" even when the value itself is unknown and *name is null. The caller uses that difference
// to choose between two fallback texts.
#define CASE(capId, table)                                                                                        \
    case capId:                                                                                                   \
        *name = lookup(table, value);                                                                             \
        return true;
    // Cases mix named constants with raw ids commented by their names. A repeated case label would
    // not compile, so each capability id can appear only once, even where it shares a table with
    // another id.
    switch (cap) {
        CASE(ICAP_PIXELTYPE, kPixelTypes)
        CASE(0x1128, kPixelTypes)  // ICAP_JPEGPIXELTYPE
        CASE(0x115a, kPixelTypes)  // ICAP_AUTOMATICCOLORNONCOLORPIXELTYPE
        CASE(ICAP_COMPRESSION, kCompressions)
        CASE(ICAP_UNITS, kUnits)
        CASE(ICAP_XFERMECH, kXferMechs)
        CASE(0x1202, kXferMechs)  // ACAP_XFERMECH
        CASE(ICAP_IMAGEFILEFORMAT, kFileFormats)
        CASE(ICAP_PIXELFLAVOR, kFlavors)
        CASE(0x1127, kFlavors)  // ICAP_PIXELFLAVORCODES
        CASE(CAP_DUPLEX, kDuplex)
        CASE(CAP_CAMERASIDE, kCameraSides)
        CASE(ICAP_SUPPORTEDBARCODETYPES, kBarcodeTypes)
        CASE(0x113a, kBarcodeTypes)  // ICAP_BARCODESEARCHPRIORITIES
        CASE(0x111c, kBitOrders)     // ICAP_BITORDER
        CASE(0x1126, kBitOrders)     // ICAP_BITORDERCODES
        CASE(0x110e, kLightSources)  // ICAP_LIGHTSOURCE
        CASE(0x1110, kOrientations)  // ICAP_ORIENTATION
        CASE(0x1106, kFilters)       // ICAP_FILTER
        CASE(0x1122, kSizes)         // ICAP_SUPPORTEDSIZES
        CASE(0x1120, kPlanar)        // ICAP_PLANARCHUNKY
        CASE(0x112c, kReductions)    // ICAP_BITDEPTHREDUCTION
        CASE(0x1017, kJobControls)   // CAP_JOBCONTROL
        CASE(0x111e, kLightPaths)    // ICAP_LIGHTPATH
        CASE(0x102d, kAlignments)    // CAP_FEEDERALIGNMENT
        CASE(0x102e, kFeederOrders)  // CAP_FEEDERORDER
        CASE(0x1020, kPowerSupplies) // CAP_POWERSUPPLY
        CASE(0x1026, kPrinters)      // CAP_PRINTER
        CASE(0x1029, kPrinterModes)  // CAP_PRINTERMODE
        CASE(0x1146, kFlashes)       // ICAP_FLASHUSED2
        CASE(0x1147, kImageFilters)  // ICAP_IMAGEFILTER
        CASE(0x1148, kNoiseFilters)  // ICAP_NOISEFILTER
        CASE(0x1149, kOverscans)     // ICAP_OVERSCAN
        CASE(0x1154, kFeederTypes)   // ICAP_FEEDERTYPE
        CASE(0x115c, kMerges)        // ICAP_IMAGEMERGE
        CASE(0x1136, kFlipRotations) // ICAP_FLIPROTATION
        CASE(0x113b, kSearchModes)   // ICAP_BARCODESEARCHMODE
        CASE(0x1143, kSearchModes)   // ICAP_PATCHCODESEARCHMODE
        CASE(0x1140, kPatchCodes)    // ICAP_SUPPORTEDPATCHCODETYPES
        CASE(0x1142, kPatchCodes)    // ICAP_PATCHCODESEARCHPRIORITIES
        CASE(0x103f, kDoubleFeeds)   // CAP_DOUBLEFEEDDETECTION
        CASE(0x1042, kDoubleFeedResponses) // CAP_DOUBLEFEEDDETECTIONRESPONSE
        CASE(0x1035, kSegmented)     // CAP_SEGMENTED
        CASE(0x1018, kAlarms)        // CAP_ALARMS
        CASE(0x1044, kIndicatorModes) // CAP_INDICATORSMODE
        CASE(0x1043, kPaperHandlings) // CAP_PAPERHANDLING
        CASE(0x1161, kSubsamplings)  // ICAP_JPEGSUBSAMPLING
        CASE(0x1160, kMirrors)       // ICAP_MIRROR
        CASE(0x115f, kFilmTypes)     // ICAP_FILMTYPE
        CASE(0x1156, kAutoSizes)     // ICAP_AUTOSIZE
        CASE(0x101d, kClearBuffers)  // CAP_CLEARBUFFERS
        CASE(0x102c, kLanguages)     // CAP_LANGUAGE
    case CAP_SUPPORTEDCAPS:
    // These capabilities list capability ids, so each value is cut to 16 bits and named through
    // CapabilityToString. That function never returns null, so the value always gets a text; for
    // example, 0x1101 gives "ICAP_BRIGHTNESS".
    case CAP_EXTENDEDCAPS:
        *name = CapabilityToString(TW_UINT16(value));
        return true;
    // The values are info ids, named like the ids themselves; ids outside the table get the
    // "ExtImageInfo ID" fallback.
    case ICAP_SUPPORTEDEXTIMAGEINFO:
        *name = ExtImageInfoToString(TW_UINT16(value));
        return true;
    // False tells CapabilityValueToString that this capability has no value names at all.
    default:
        return false;
    }
#undef CASE
}

} // namespace

// Table lookup first. Misses below CAP_CUSTOMBASE are called unknown and the rest custom: 0x1023
// gives "Unknown CAP 0x:1023", and 0x8001 gives "Custom CAP 0x:8001".
const char *CapabilityToString(TW_UINT16 cap)
{
    if (const char *name = lookup(kCaps, cap))
        return name;
    return fallback(cap < CAP_CUSTOMBASE ? "Unknown CAP 0x:%04X" : "Custom CAP 0x:%04X", cap);
}

// The bound check comes before the index, so codes of 30 or more never read past the table; codes
// 7 and 8 reach the null entries and fall back as well.
const char *ConditionCodeToString(TW_UINT16 conditionCode)
{
    if (conditionCode < 30 && kConditions[conditionCode])
        return kConditions[conditionCode];
    return fallback("ConditionCode 0x:%04X", conditionCode);
}

// Direct index after a range check. This relies on kExtInfos listing the names in id order with no
// gaps, so that TWEI_BARCODEY, one past TWEI_BARCODEX, lands on index 1.
const char *ExtImageInfoToString(TW_UINT16 infoId)
{
    if (infoId >= TWEI_BARCODEX && infoId <= TWEI_PAGESIDE)
        return kExtInfos[infoId - TWEI_BARCODEX];
    return fallback("ExtImageInfo ID 0x:%04X", infoId);
}

// value points to one item laid out as itemType and must hold at least that type's size in bytes.
// Items are read through readInteger or memcpy into locals, so p needs no particular alignment.
const char *CapabilityValueToString(TW_UINT16 cap, TW_UINT16 itemType, const void *value)
{
    const auto *p = static_cast<const unsigned char *>(value);
    char *buffer = nullptr;
    switch (itemType) {
    // readInteger sign-extends the 16-bit item, and the cast back to a signed int prints negatives
    // correctly, so an item of -5 prints as "-5". INT16 items are printed as numbers and are never
    // named, even for enumerating capabilities.
    case TWTY_INT16:
        buffer = nextTempBuffer();
        std::snprintf(buffer, 1024, "%d", int(TW_INT32(readInteger(p, TWTY_INT16))));
        return buffer;
    case TWTY_BOOL:
        // Returns a literal, so no rotating buffer is used and none is overwritten.
        return readInteger(p, TWTY_BOOL) ? "TRUE" : "FALSE";
    // Printed with two decimals, so 1.5 becomes "1.50" and finer fractions are rounded.
    case TWTY_FIX32: {
        TW_FIX32 f;
        std::memcpy(&f, p, sizeof f);
        buffer = nextTempBuffer();
        std::snprintf(buffer, 1024, "%.2f", double(FIX32ToFloat(f)));
        return buffer;
    }
    // The four edges, each with two decimals, in the order left, top, right, bottom.
    case TWTY_FRAME: {
        TW_FRAME f;
        std::memcpy(&f, p, sizeof f);
        buffer = nextTempBuffer();
        std::snprintf(buffer, 1024, "%.2f,%.2f,%.2f,%.2f", double(FIX32ToFloat(f.Left)), double(FIX32ToFloat(f.Top)),
                      double(FIX32ToFloat(f.Right)), double(FIX32ToFloat(f.Bottom)));
        return buffer;
    }
    // All string types share one path. The precision limit is the type's size, capped at 1023 so
    // the text and its terminator fit the buffer. The text also stops at the first zero byte.
    case TWTY_STR32:
    case TWTY_STR64:
    case TWTY_STR128:
    case TWTY_STR255:
    case TWTY_STR1024:
        buffer = nextTempBuffer();
        // Never past the type's size, terminated or not.
        std::snprintf(buffer, 1024, "%.*s", std::min(getTWTypeSize(itemType), 1023), reinterpret_cast<const char *>(p));
        return buffer;
    // Integer types whose values may have names. %04X pads to at least four digits, so a value of
    // 5 shows as "0x0005", and wider values print in full.
    case TWTY_INT8:
    case TWTY_INT32:
    case TWTY_UINT8:
    case TWTY_UINT16:
    case TWTY_UINT32: {
        const TW_UINT32 v = readInteger(p, itemType);
        const char *name = nullptr;
        // When the capability has no value names, the text gives the capability id rather than the
        // value, for example "Un-recognized Capability 0x1101".
        if (!capabilityValueName(cap, v, &name))
            return fallback("Un-recognized Capability 0x%04X", cap);
        // The capability is known but the value is not in its table, so the raw value is shown in
        // hex.
        return name ? name : fallback("0x%04X", v);
    }
    // Any other item type gets no text for its value, only its type code.
    default:
        return fallback("Unsupported Type 0x:%04X", itemType);
    }
}

// Names the value of an extended image info item. Some ids borrow a capability's value table, some
// have their own table, and the rest get an empty literal, which never uses a rotating buffer.
const char *ExtImageInfoValueToString(TW_UINT16 infoId, TW_UINT32 value)
{
    const char *name = nullptr;
    switch (infoId) {
    case TWEI_BARCODETYPE:
    case TWEI_PIXELFLAVOR:
    case TWEI_PAGESIDE: {
        // Maps each of the three info ids to the capability whose table holds the same value set.
        const TW_UINT16 cap = infoId == TWEI_BARCODETYPE ? ICAP_SUPPORTEDBARCODETYPES
                              : infoId == TWEI_PIXELFLAVOR ? ICAP_PIXELFLAVOR
                                                            : CAP_CAMERASIDE;
        // The parameter's own storage serves as a UINT32 item, so the integer path of
        // CapabilityValueToString applies unchanged.
        return CapabilityValueToString(cap, TWTY_UINT32, &value);
    }
    case TWEI_PATCHCODE:
        // The assignment inside the condition keeps the found name, so the table is scanned only
        // once; a miss shows the value in hex.
        return (name = lookup(kPatchCodes, value)) ? name : fallback("Unknown TWPCH 0x:%04X", value);
    case TWEI_BARCODEROTATION:
        return (name = lookup(kRotations, value)) ? name : fallback("Unknown TWBCOR 0x:%04X", value);
    case TWEI_DESKEWSTATUS:
        return (name = lookup(kDeskews, value)) ? name : fallback("Unknown TWDSK 0x:%04X", value);
    case TWEI_MAGTYPE:
        return (name = lookup(kMagTypes, value)) ? name : fallback("Unknown TWMD 0x:%04X", value);
    // Uses the local id constant, because this id falls outside the kExtInfos range handled above.
    case kTweiFileSystemSource:
        return (name = lookup(kFileSystems, value)) ? name : fallback("Un-recognized FileType 0x%04X", value);
    default:
        // An empty literal, not null, so callers can print the result without checking it.
        return "";
    }
}
