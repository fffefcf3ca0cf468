// The signature rows in their written notation, compiled into tables and indexed by first byte when
// the program is built. Within a group the rows are tried from the top and the first that holds
// decides, so a short row (often the first byte alone) catches what the longer rows above it left.
#include "filetype/signature_table.h"

#include <string_view>

#include "filetype/byte_view.h"
#include "filetype/length_walkers.h"

namespace korvane::filetype {
namespace {

using P = RowProcedure;

// The names a rule may give after "W:" or "U:", with the function each stands for. FindFunction
// looks rules up here during constant evaluation, so a rule naming anything not listed stops the
// build. The entry under kRiffFormRuleFunction is what a bare "F" rule resolves to. Both row
// tables below compile against this one list.
constexpr NamedLength kLengthFunctions[] = {
    {"BmpLength", &BmpLength},
    {"PeImageLength", &PeImageLength},
    {"PeImageLengthDll", &PeImageLengthDll},
    {"PeImageLengthSystem", &PeImageLengthSystem},
    {"PeImageLengthExec", &PeImageLengthExec},
    {"PeImageLengthUnbounded", &PeImageLengthUnbounded},
    {"AniLength", &AniLength},
    {"OleDocLength", &OleDocLength},
    {"OleXlsLength", &OleXlsLength},
    {"OlePptLength", &OlePptLength},
    {"GifBlockLength", &GifBlockLength},
    {"JpegSegmentLength", &JpegSegmentLength},
    {"MpegAudioLength", &MpegAudioLength},
    {"RarBlockLength", &RarBlockLength},
    {"RealMediaLength", &RealMediaLength},
    {"RiffSizeField", &RiffSizeField},
    {"PngChunkLength", &PngChunkLength},
    {"ZipRecordLength", &ZipRecordLength},
    {"AsfLength", &AsfLength},
    {"IcoLength", &IcoLength},
    {"QtAtomLength", &QtAtomLength},
    {kRiffFormRuleFunction, &RiffFormLength},
    {"RiffWaveLength", &RiffWaveLength},
};

// The presets an executable image keeps, each measured by the walker that fits its kind.
constexpr std::string_view kExecutableKeeps =
    "exe acm ax dll=U:PeImageLengthDll sys=U:PeImageLengthSystem vxd=U:PeImageLengthUnbounded "
    "386=U:PeImageLengthUnbounded com=U:PeImageLengthExec drv=U:PeImageLengthExec pif=U:PeImageLengthExec "
    "qtx=U:PeImageLengthExec qts=U:PeImageLengthExec cpl=U:PeImageLengthExec fon=U:PeImageLengthExec "
    "ocx=U:PeImageLengthExec olb=U:PeImageLengthExec scr=U:PeImageLengthExec vbx=U:PeImageLengthExec";

// A DOS program (a jump or call as its first instruction) keeps com and sys.
constexpr std::string_view kDosProgramKeeps = "com sys=U:PeImageLengthSystem";

// Order here is behaviour. Within a first-byte group the first row that holds decides, so longer
// tests must come before the shorter ones they share a prefix with. In group 4D the zap row
// (fourteen bytes) comes before the flt row (its first eight bytes), which comes before the exe
// row ('MZ' alone); reversed, 'MZ' would take all three. Groups must ascend by first byte, and
// each row's first run must be an exact byte at offset 0, or BuildGroups stops the build.
constexpr RowText kSignatureRows[] = {
    // 00
    {"3gp", "00 00 00 [14|20] 'ftyp3gp'", "3g2 3gp ggz", "W:QtAtomLength"},
    {"mp4", "00 00 00 +4 'ftyp'", "m4a m4v mov", "W:QtAtomLength"},
    {"ico", "00 00 01 00", "ico spl=0", "U:IcoLength", P::IconOrSpool},
    {"vob", "00 00 01 BA"},
    {"mpg", "00 00 01 [B0-BF]", "mpeg mpg"},
    {"wk1", "00 00 02 00 06 04 06 00 08 00 00 00 00 00"},
    {"wb2", "00 00 02 00", "cur wb2"},
    {"wk3", "00 00 1A 00 00 10 04 00 00 00 00 00"},
    {"wk5", "00 00 1A 00 02 10 04 00 00 00 00 00", "wk4 wk5"},
    {"123", "00 00 1A 00 05 10 04"},
    {"qxd", "00 00 49 49 'XPR'"},
    {"qxd", "00 00 4D 4D 'XPR'"},
    {"nGa", "00 00 FE FF"},
    {"hlp", "00 00 FF FF FF FF"},
    {"mny", "00 01 00 00 'MSISAM Database'"},
    {"accdb", "00 01 00 00 'Standard ACE DB'"},
    {"mdb", "00 01 00 00 'Standard Jet DB'"},
    {"img", "00 01 00 08 00 01 00 01 01"},
    {"flt", "00 01 01"},
    {"aba", "00 01 'BA'"},
    {"dba", "00 01 'BD'"},
    {"db", "00 06 15 61 00 00 00 02 00 00 04 D2 00 00 10 00"},
    {"fli", "00 11 AF"},
    {"nGa", "00 14 00 00 01 02 +8 03"},
    {"snm", "00 1E 84 90 00 00 00 00"},
    {"cnc", "00 5C 41 B1 FF"},
    {"sol", "00 BF"},
    {"mdf", "00 FF FF FF FF FF FF FF FF FF FF 00 00 02 00 01"},
    // After every row of group 00 failed, a few expected types are kept on a zero first byte: pdb
    // only over zeros at 0x0B..0x22; any other preset ends in no match.
    {"", "00 +B 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "pdb"},
    {"", "00", "tga pic sea ytr pif=U:PeImageLengthExec"},
    // 01
    {"pic", "01 00 00 00 01"},
    {"emf", "01 00 00 00"},
    {"wmf", "01 00 09 00 00 03"},
    {"mdf", "01 0F 00 00"},
    {"tr1", "01 10"},
    {"rgb", "01 DA 01 01 00 03"},
    {"drw", "01 FF 02 04 03 02"},
    // 02
    {"dss", "02 'dss'"},
    // 03
    {"adx", "03 00 00 00 'APPR'"},
    {"qph", "03 00 00 00"},
    {"dat", "03", "dat db3"},
    // 04
    {"nGa", "04 00 00 00 +C 20 03 00 00"},
    {"db4", "04"},
    // 05
    {"nGa", "05 00 00 00 +C 20 03 00 00"},
    // 07
    {"dtd", "07 'dt2ddtd'"},
    {"drw", "07"},
    // 08
    {"db", "08"},
    // 0A
    {"pcx", "0A [02|03|05] 01 01"},
    // 0C
    {"mp", "0C ED"},
    // 0D
    {"doc", "0D 'DOC'", "", "U:OleDocLength"},
    // 0E
    {"wks", "0E 'WKS'"},
    {"nri", "0E 'NeroISO'"},
    // 11
    {"fp", "11 00 00 00 'SCCA'"},
    // 1A
    {"pak", "1A 0B"},
    {"nsf", "1A 00 00 04 00 00"},
    {"ntf", "1A 00 00"},
    {"arc", "1A [02|03|04|08|09]"},
    {"nsf", "1A 35 01 00"},
    {"mkv", "1A 45 DF A3 93 42 82 88 'matroska'"},
    {"dat", "1A 'RTS COMPRESSED IMAGE V1'"},
    // 1D
    {"ws", "1D 7D"},
    // 1F
    {"tar", "1F [9D|A0]"},
    {"gzt", "1F 8B 08", "gz gzt"},
    // 21
    {"ain", "21 12"},
    {"pst", "'!BDN'"},
    {"lib", "'!<arch>' 0A"},
    // 23
    {"amr", "'#!AMR'"},
    {"dsp", "'# Microsoft Developer Studio' 00 00 00 00"},
    {"hdr", "'#?RADIANCE' 0A"},
    {"msi", "23 20"},
    // 24
    {"sav", "'$FL2' 40 '(#) SPSS DATA FILE'"},
    // 25
    {"eps", "'%!PS-Adobe-3.0 EPSF-3.0'"},
    {"pdf", "'%PDF'", "fdf pdf"},
    // 28
    {"hqx", "'(This file must be converted with BinHex '"},
    // 2A
    {"log", "'***  Installation Started '"},
    // 2E
    {"rm", "'.RMF'", "ra=0 rm rmvb", "W:RealMediaLength"},
    {"ivr", "'.REC'"},
    {"au", "'.snd'"},
    // 30
    {"evt", "30 00 00 00 'LfLe'"},
    {"nGa", "'07070'"},
    {"ntf", "'01ORDNANCE SURVEY       '"},
    {"wmv", "30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C", "asf wma wmv", "U:AsfLength"},
    {"cat", "30"},
    // 31, 32
    {"wri", "31 BE"},
    {"wri", "32 BE"},
    // 34
    {"nGa", "34 CD B2 A1"},
    // 37
    {"7z", "37 7A BC AF 27 1C"},
    // 38
    {"psd", "'8BPS'"},
    // 3A
    {"sle", "':VERSION'"},
    // 3C
    {"msc", "'<?xml version=' 22 '1.0' 22 '?>' 0D 0A '<MMC_ConsoleFile ConsoleVersion=' 22"},
    {"xul", "'<?xml version=' 22 '1.0' 22 '?>'"},
    {"manifest", "'<?xml version='"},
    {"dci", "'<!doctyp'"},
    {"mif", "'<MakerFile '", "fm mif"},
    {"asx", "3C", "asx xdr"},
    // 3F
    {"gid", "'?_' 03 00", "gid hlp"},
    // 41
    {"dwg", "'AC10'"},
    {"nGa", "'ACSD'"},
    {"syw", "'AMYO'"},
    {"sle", "'ACv'"},
    {"bag", "'AOL Feedbag'"},
    {"aby", "'AOLDB'", "aby idx"},
    {"org", "'AOLVM100'", "org pfc"},
    {"abi", "'AOLINDEX'"},
    {"arc", "'ArC' 01"},
    {"dat", "'AVG6_Integrity_Database'"},
    // 42
    {"prc", "'BOOKMOBI'"},
    {"vcf", "'BEGIN:VCARD' 0D 0A"},
    {"bin", "'BLI223Q'"},
    {"bmp", "'BM'", "bmp dib", "U:BmpLength"},
    {"bz2", "'BZh'", "bz2 tbz2 tb2"},
    // 43
    {"rtd", "43 23 2B 44 A4 43 4D A5 'Hdr'"},
    {"cbd", "'CBFILE'"},
    {"iso", "'CD001'"},
    {"clb", "'CMX1'"},
    {"clb", "'COM+'"},
    {"dat", "'CREG'"},
    {"cpt", "'CPT7FILE'"},
    {"cpt", "'CPTFILE'"},
    {"cru", "'CRUSH v'"},
    {"swf", "'CWS'", "", "U:RiffSizeField"},
    {"ctf", "'Catalog 3.00' 00"},
    {"dat", "'Client UrlCache MMF Ver '"},
    // 44
    {"db", "'DBFH'"},
    {"dms", "'DMS!'"},
    {"adf", "'DOS'"},
    {"dvr", "'DVD'", "dvr ifo"},
    // 45
    {"dat", "'ERFSSAVEDATAFILE'"},
    {"vcd", "'ENTRYVCD' 02 00 00 01 02 00 18 58"},
    {"cdr", "'ELITE Commander '"},
    {"evtx", "'ElfFile' 00"},
    {"qbb", "45 86 00 00 06 00"},
    // 46
    {"cpe", "'FAXCOVER-VER'"},
    {"flv", "'FLV' 01"},
    {"sbv", "'FEDF'"},
    {"aiff", "'FORM' 00"},
    {"swf", "'FWS'", "", "U:RiffSizeField"},
    {"eml", "'From'"},
    // 47
    {"pat", "'GF1PATCH'"},
    {"pat", "'GPAT'"},
    {"gif", "'GIF89a'", "", "W:GifBlockLength"},
    {"gif", "'GIF87a'", "", "W:GifBlockLength"},
    {"gx2", "'GX2'"},
    // 48
    {"sh3", "'HHGB1'"},
    // 49
    {"tif", "'II*' 00", "tif tiff"},
    {"tif", "'I I'", "tif tiff"},
    {"koz", "'ID3' 03 00 00 00"},
    {"mp3", "'ID3'", "", "W:MpegAudioLength"},
    {"crw", "'II' 1A 00 00 00 'HEAPCCDR' 02 00"},
    {"chm", "'ITSF'", "chi chm"},
    {"cab", "'ISc('", "cab hdr"},
    {"lit", "'ITOLITLS'"},
    {"dat", "'Inno Setup Uninstall Log (b)'"},
    // 4A
    {"jar", "'JARCS' 00"},
    {"art", "'JG' [03|04] 0E 00 00 00"},
    // 4B
    {"shd", "'KI' 00 00"},
    {"kgb", "'KGB_arch -'"},
    // 4C
    {"obj", "4C 01"},
    {"lnk", "4C 00 00 00 01 14 02 00"},
    {"gid", "'LN' 02 00", "gid hlp"},
    // 4D
    {"pdb", "'M-W Pocket Dicti'"},
    {"tif", "'MM' 00 [2A|2B]", "tif tiff"},
    {"mid", "'MThd'", "mid midi"},
    {"mar", "'MARC'"},
    {"mar", "'MAR1' 00"},
    {"mar", "'MAr0' 00"},
    {"mls", "'MLSW'"},
    {"mls", "'MILES'"},
    {"mls", "'MV2C'"},
    {"mls", "'MV214'"},
    {"mmf", "'MMMD' 00 00"},
    {"dmp", "'MDMP' 93 A7", "dmp hdmp"},
    {"ppz", "'MSCF'", "cab ppz snp"},
    {"cdr", "'MS_VOICE'", "cdr dvf msv"},
    {"tlb", "'MSFT' 02 00 01 00"},
    {"zap", "4D 5A 90 00 03 00 00 00 04 00 00 00 FF FF"},
    {"flt", "4D 5A 90 00 03 00 00 00", "api flt ax=U:PeImageLength"},
    {"dsn", "4D 56"},
    {"exe", "'MZ'", kExecutableKeeps, "U:PeImageLength", P::Executable},
    {"sln", "'Microsoft Visual Studio Solution File'"},
    {"pdb", "'Microsoft C/C' 2B 2B 20"},
    // 4E
    {"jnt", "'NB*' 00", "jnt jtp"},
    {"dat", "'NAVTRAFFIC'"},
    {"nsf", "'NESM' 1A 01"},
    {"ntf", "'NITF0'"},
    // 4F
    {"dw4", "4F 7B"},
    {"ogg", "'OggS' 00 02 00 00 00 00 00 00 00 00", "oga ogg ogv ogx"},
    {"dbf", "'OPLDatabaseFile'"},
    // 50
    {"idx", "50 00 00 00 20 00 00 00"},
    {"dmp", "'PAGEDU64'"},
    {"dmp", "'PAGEDUMP'"},
    {"pak", "'PACK'"},
    {"dat", "'PEST'"},
    {"dat", "'PNCIUNDO'"},
    {"dat", "'PAZATDB1'"},
    {"grp", "'PMCC'"},
    {"zip", "'PK' 05 06", "", "W:ZipRecordLength"},
    {"zip", "'PK' 07 08", "", "W:ZipRecordLength"},
    {"zip", "'PK' 03 04", "", "W:ZipRecordLength"},
    {"pgm", "'P5' 0A"},
    {"pax", "'PAX'"},
    {"pgd", "'PGPdMAIN'"},
    {"img", "'PICT' 00 08"},
    // 51
    {"abd", "'QW Ver. '", "abd qsd"},
    {"img", "'QFI' FB"},
    // 52
    {"dat", "'RAZATDB1'"},
    {"adf", "'REVNUM:,'"},
    {"reg", "'REGEDIT'", "reg sud"},
    {"avi", "'RIFF' +8 'AVI LIST'", "", "F"},
    {"cda", "'RIFF' +8 'CDDAfmt '", "", "F"},
    {"qcp", "'RIFF' +8 'QLCMfmt '", "", "F"},
    {"wav", "'RIFF' +8 'WAVEfmt '", "", "U:RiffWaveLength"},
    {"rmi", "'RIFF' +8 'RMIDdata'", "", "F"},
    {"ani", "'RIFF'", "ani cmx=0 cdr=0 dat=0 ds4=0 4xm=0", "U:AniLength", P::AnimatedCursor},
    {"rar", "'Rar!' 1A 07 00", "", "W:RarBlockLength"},
    {"cap", "'RTSS'"},
    {"eml", "'Return-Path: '"},
    // 53
    {"cpi", "'SIETRONICS XRD SCAN'"},
    {"cnv", "'SQLOCONVHD' 00 00 '1.0' 00"},
    {"sit", "'StuffIt (c)1997-'"},
    {"sit", "'SIT!' 00"},
    {"ast", "'SCHl'"},
    {"img", "'SCMI'"},
    {"shw", "'SHOW'"},
    {"sym", "'Smbl'"},
    {"sdr", "'SMARTDRW'"},
    // 54
    {"sdr", "'This is '"},
    // 55
    {"dat", "'UFOOrbit'"},
    {"uce", "'UCEX'"},
    {"ufa", "'UFA' C6 D2 C1"},
    // 56
    {"ctl", "'VERSION '"},
    {"mif", "'Version '"},
    {"pch", "'VCPCH0'"},
    // 57
    {"dat", "'WMMP'"},
    {"lwp", "'WordPro'"},
    {"ws2", "'WS2000'"},
    // 58
    {"cap", "'XCP' 00"},
    {"xpt", "'XPCOM' 0A 'TypeLib'"},
    {"eml", "'X-'"},
    {"bdr", "'XT'"},
    // 5A
    {"zoo", "'ZOO '"},
    // 5B
    {"vcw", "'[MSVC'"},
    {"sam", "'[VER]'"},
    {"sam", "'[ver]'"},
    {"cfg", "'[fltsim.0]'"},
    {"cpx", "'[Windows Latin '"},
    {"dun", "'[Phone]'"},
    {"ecf", "'[General]' 0D 0A 'Display Name=<DisplayName'"},
    // 5F
    {"jar", "5F 27 A8 89"},
    {"cbk", "'_CASE_'", "cas cbk"},
    // 60
    {"arj", "60 EA"},
    // 62
    {"nGa", "'begin'"},
    // 63
    {"vhd", "'conectix'"},
    {"cpx", "'cush' 00 00 00 02 00 00 00"},
    // 64
    {"dex", "'dex' 0A '009' 00"},
    {"dsw", "'dswfile'"},
    {"p10", "64 00 00 00"},
    {"au", "'dns.'"},
    // 66
    {"flac", "'fLaC' 00 00 00 22"},
    {"p10", "66 49 00 00"},
    // 67
    {"p10", "67 49 00 00"},
    // 68
    {"p10", "68 49 00 00"},
    // 6C
    {"dbb", "'l33l'"},
    // 72
    {"dat", "'regf'"},
    {"acd", "'rigf'"},
    {"ram", "'rtsp://'"},
    // 73
    {"pdb", "'szez'"},
    {"pdb", "'sm_'"},
    {"dat", "'slh!'"},
    {"dat", "'slh.'"},
    {"cal", "'srcdocid:'"},
    // 76
    {"flt", "'v2003.10' 0D 0A 30 0D 0A"},
    // 78
    {"dmg", "78"},
    // 7A
    {"info", "'zbex'"},
    // 7B
    {"lgc", "7B 0D 0A 6F 20", "lgc lgd"},
    {"pwi", "'{\\pwi'"},
    {"rtf", "'{\\rtf1'"},
    // 7E
    {"psp", "'~BK' 00"},
    // 7F
    {"nGa", "7F 'ELF'"},
    // 80
    {"adx", "80 00 00 20 03 12 04"},
    {"obj", "80"},
    // 81
    {"wpf", "81 CD AB"},
    {"wab", "81 32 84 C1 85 05 D0 11 B2 90 00 AA 00 3C F6 76"},
    // 89
    {"png", "89 'PNG' 0D 0A 1A 0A", "", "W:PngChunkLength"},
    // 8A
    {"aw", "8A 01 09 00 00 00 E1 08 00 00 99 19"},
    // 91
    {"hap", "91 '3HF'"},
    // 95
    {"skr", "95 [00|01]"},
    // 99
    {"pkr", "99 01"},
    {"gpg", "99"},
    // 9C
    {"wab", "9C CB CB 8D 13 75 D2 11 91 58 00 C0 4F 79 56 A4"},
    // A1
    {"nGa", "A1 B2 C3 D4"},
    {"nGa", "A1 B2 CD 34"},
    // A9
    {"dat", "A9 0D 00 00 00 00 00 00"},
    // AC
    {"qdf", "AC 9E BD 8F 00 00"},
    {"pdb", "AC ED 00 05 73 72 00 12 'bgblitz.'"},
    {"nGa", "AC ED"},
    // B0
    {"pwl", "B0 'MFC'"},
    // B1
    {"dcx", "B1 68 DE 3A"},
    // B4
    {"tib", "B4 'nhD'"},
    // B5
    {"cal", "B5 A2 B0 B3 B3 B0 A5 B5"},
    // BE
    {"wri", "BE BE 00 00 00 AB 00 00 00 00 00 00 00"},
    // C3
    {"acs", "C3 AB CD AB"},
    // C5
    {"eps", "C5 D0 D3 C6"},
    // C8
    {"lbk", "C8 00 79 00"},
    // CA
    {"class", "CA FE BA BE"},
    // CD
    {"nGa", "CD 20 AA AA 02 00 00 00"},
    // CF
    {"dbx", "CF AD 12 FE"},
    {"doc", "CF 11 E0 A1 B1 1A E1 00", "", "U:OleDocLength"},
    // D2
    {"ftr", "D2 0A 00 00"},
    // D4
    {"arl", "D4 2A", "arl aut"},
    {"nGa", "D4 C3 B2 A1"},
    // D7
    {"wmf", "D7 CD C6 9A"},
    // DC
    {"cpl", "DC DC", "", "U:PeImageLengthExec"},
    {"efx", "DC FE"},
    // E3
    {"info", "E3 10 00 01 00 00 00 00"},
    {"pwl", "E3 82 85 96"},
    // E4
    {"one", "E4 52 5C 7B 8C D8 A7 4D AE B1 53 78 D0 29 96 D3"},
    // E8, E9, EB: DOS programs starting with a call or a jump
    {"com", "E8", kDosProgramKeeps, "U:PeImageLengthExec"},
    {"com", "E9", kDosProgramKeeps, "U:PeImageLengthExec"},
    {"img", "EB 3C 90 2A"},
    {"com", "EB", kDosProgramKeeps, "U:PeImageLengthExec"},
    // ED
    {"rpm", "ED AB EE DB"},
    // EF
    {"nGa", "EF BB BF"},
    // FE
    {"gho", "FE EF", "gho ghs"},
    {"nGa", "FE FF"},
    // FF
    {"mof", "FF FE 23 00 6C 00 69 00 6E 00 65 00 20 00 31 00"},
    {"reg", "FF FE", "reg nGa"},
    {"mp3", "FF [E0-FF]", "mpeg mpg mp3", "W:MpegAudioLength"},
    {"jpg", "FF D8 FF", "jpeg jpg jpe jfif=0", "W:JpegSegmentLength"},
    {"wpg", "FF 'WPC'", "wp wpg wpp wpd wp5 wp6"},
    {"cpi", "FF 'FONT'"},
    {"sys", "FF", "", "U:PeImageLengthSystem"},
};

// The first sector after a compound file's 512-byte header tells what kind of OLE document it is.
// The lengths are decoded from the header itself, so the OLE walkers are given the identification
// buffer. The fall-through for FD FF FF FF is the matcher's.
constexpr RowText kOleSubtypeRows[] = {
    {"ppt", "+200 00 6E 1E F0", "", "U:OlePptLength"},
    {"doc", "+200 EC A5 C1 00", "", "U:OleDocLength"},
    {"xls", "+200 09 08 10 00 00 06 05 00", "", "U:OleXlsLength"},
    {"ppt", "+200 0F 00 E8 03", "", "U:OlePptLength"},
    {"ppt", "+200 A0 46 1D F0", "", "U:OlePptLength"},
    {"sou", "+200 FD FF FF FF 04"},
    {"xls", "+200 FD FF FF FF [10|1F|22|23|28|29] [00|02]", "", "U:OleXlsLength"},
    {"ppt", "+200 FD FF FF FF [0E|1C|43] 00 00 00", "", "U:OlePptLength"},
    {"xls", "+200 FD FF FF FF 20 00 00 00", "opt=0", "U:OleXlsLength"},
    {"db", "+200 FD FF FF FF +20C 04 00 00 00"},
};

// Pass one only counts rows, runs, bytes and kept presets, so that pass two can size its arrays
// exactly through template arguments. A notation error throws here and fails the build.
constexpr RowCounts kSignatureCounts = CountRows(kSignatureRows, kLengthFunctions);
// Pass two fills the arrays from the same texts and names, so its counts match pass one. In the
// avi row "'RIFF' +8 'AVI LIST'", the row compiles to two exact runs: four bytes at offset 0 and
// eight bytes at offset 8. Offsets 4..7, the RIFF size field, are left untested.
constexpr auto kSignatureCompiled =
    CompileRows<kSignatureCounts.rows, kSignatureCounts.runs, kSignatureCounts.bytes, kSignatureCounts.keeps>(
        kSignatureRows, kLengthFunctions);

// The OLE rows are compiled as a table of their own and never pass through BuildGroups. Every one
// of them starts with +200, so its first run sits at offset 0x200 and would fail the first-byte
// check there.
constexpr RowCounts kOleCounts = CountRows(kOleSubtypeRows, kLengthFunctions);
// Same two-pass compile as the signature rows, against the same function list.
constexpr auto kOleCompiled = CompileRows<kOleCounts.rows, kOleCounts.runs, kOleCounts.bytes, kOleCounts.keeps>(
    kOleSubtypeRows, kLengthFunctions);

// Every signature row starts with an exact first byte, and the rows come in ascending groups, so a
// group is one contiguous slice.
constexpr std::array<GroupRange, 256> BuildGroups() {
  // Zero-initialised, so a first byte that no row starts with gets a range whose count is 0.
  std::array<GroupRange, 256> groups{};
  // Starts below any byte value, so the first row (first byte 00) compares unequal and opens its
  // group.
  int previous = -1;
  // Walks the compiled rows in table order. That order matches kSignatureRows, since AddRow writes
  // one row per text.
  for (std::size_t i = 0; i < kSignatureCompiled.rows.size(); ++i) {
    const SignatureRow& row = kSignatureCompiled.rows[i];
    // AddRow throws on a row with no runs, so firstRun always names a real run of this row.
    const TestRun& run = kSignatureCompiled.runs[row.firstRun];
    // A row that opened with [..] or +k would have no single first byte to be grouped by. Quoted
    // text counts as exact bytes, so '!BDN' passes and groups under its first character.
    if (run.offset != 0 || run.kind != TestRunKind::Exact) throw "a signature row must test its first byte";
    // The byte the group is keyed by is the first byte of that exact run.
    const int first = kSignatureCompiled.bytes[run.first];
    // Rejecting a step back keeps each group in one contiguous slice. For first bytes 00, 01, 00,
    // the third row has first 0 below previous 1, and the build stops.
    if (first < previous) throw "signature rows must come in ascending groups";
    // `first` is set only where a new group begins. If rows 5, 6 and 7 were the only rows starting
    // with 03, group 03 would be first 5, count 3.
    if (first != previous) groups[static_cast<std::size_t>(first)].first = static_cast<std::uint16_t>(i);
    // Counts every row of the group, including the one that opened it.
    ++groups[static_cast<std::size_t>(first)].count;
    previous = first;
  }
  // Being a constexpr function, any throw above fails compilation, never a run.
  return groups;
}

// Computed once at build time; the matcher picks a group by the first byte of `ident` through
// SignatureGroups.
constexpr std::array<GroupRange, 256> kSignatureGroups = BuildGroups();

// Holds the written texts alongside the compiled spans. Index i of texts is the notation row i was
// compiled from. All spans refer to namespace-scope constants, so they stay valid for the whole
// program.
constexpr RowTable kSignatureTable{kSignatureRows, kSignatureCompiled.rows, kSignatureCompiled.runs,
                                   kSignatureCompiled.bytes, kSignatureCompiled.keeps};
// Same pairing for the OLE subtype rows.
constexpr RowTable kOleTable{kOleSubtypeRows, kOleCompiled.rows, kOleCompiled.runs, kOleCompiled.bytes,
                             kOleCompiled.keeps};

// A RIFF file's first eight bytes are the tag and the size field. The size field counts only what
// follows them, so the file length adds these eight: a field of 1000 gives 1008.
constexpr std::uint64_t kRiffHeaderBytes = 8;
// The size field follows the four-byte tag and is read as little-endian 32 bits.
constexpr std::uint64_t kRiffSizeOffset = 4;
// Where the "data" chunk tag sits when a WAVE file's fmt chunk is 16 bytes long: 12 (RIFF header
// and form tag) + 8 (fmt chunk header) + 16 = 0x24.
constexpr std::uint64_t kWaveDataTagOffset = 0x24;

}  // namespace

// Returns a reference to a namespace-scope constant, valid for the life of the program.
const RowTable& SignatureTable() { return kSignatureTable; }
// One range per possible first byte. A byte with no rows has count 0, so lookup needs no bounds
// test beyond the byte value.
const std::array<GroupRange, 256>& SignatureGroups() { return kSignatureGroups; }
// The OLE table is kept apart from the first-byte groups, since all its tests start at offset
// 0x200.
const RowTable& OleSubtypeTable() { return kOleTable; }
// The same list both tables were compiled against, so callers can resolve a name the way the
// notation did.
std::span<const NamedLength> SignatureLengthFunctions() { return kLengthFunctions; }

// The length rule behind "F" (avi, cda, qcp, rmi). It reads only the size field of the walk buffer
// and does not check the tag or the form type; the row's test has already done that.
WalkerResult RiffFormLength(std::span<const std::uint8_t> walk) {
  // Goes through ByteView, so a buffer too short for the four bytes at offset 4 gives no value
  // instead of a read past its end.
  const auto size = ByteView(walk).U32Le(kRiffSizeOffset);
  // With no readable size field the walk reports not parsed rather than a guessed length.
  if (!size) return kWalkerNotParsed;
  // The sum is formed in 64 bits, so the largest field, 0xFFFFFFFF, gives 0x100000007 and does not
  // wrap.
  return *size + kRiffHeaderBytes;
}

// The wav row's rule is Unconditional, so this runs on every match of 'RIFF' +8 'WAVEfmt '. It
// measures only the layout with a 16-byte fmt chunk.
WalkerResult RiffWaveLength(std::span<const std::uint8_t> walk) {
  // With a longer fmt chunk, "data" is not at 0x24 and the result is not parsed, even though the
  // RIFF size field itself is readable.
  if (!ByteView(walk).EqualsText(kWaveDataTagOffset, "data")) return kWalkerNotParsed;
  // Once the layout is confirmed, the length is the RIFF size field plus 8, as for the other RIFF
  // forms.
  return RiffFormLength(walk);
}

}  // namespace korvane::filetype
