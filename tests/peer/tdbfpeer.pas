{ tdbfpeer: another dBASE program on our tables, for the tests.

  Free Pascal's TDbf (the fcl-db unit dbf) acts on a table exactly as a
  program built on it would: opened shared, its production index opened and
  maintained by TDbf itself. Only TDbf's public interface is used. One
  command a run; output on stdout; errors on stderr, one line, status 1;
  a wrong command line, status 2.

    dump [--live] DIR TABLE [TAG]   walk TAG's order (physical order without
                                    TAG), deleted rows included unless --live
    seek DIR TABLE TAG KEY...       TDbf's exact index seek, once per KEY
    append DIR TABLE FIELD=VALUE... one new record
    rewrite DIR TABLE RECNO FIELD=VALUE...
    delete DIR TABLE RECNO
    create DIR TABLE LEVEL DRIVER   a catalogue-shaped table made by TDbf:
                                    MO C2, YEAR C4, TITLE C254, PAGE C2,
                                    KEY C10, REVKEY C10, MONTH C10,
                                    SHORTTITLE C50, tag KEY on KEY; LEVEL 4
                                    or 7; DRIVER the language driver's id
                                    (87, 0x57) or name (DBWINUS0)
    info DIR TABLE                  level, driver, code page, count, tags
    reindex DIR TABLE               TDbf rebuilds every tag (opened
                                    exclusively: nobody else may have it open)
    hold DIR TABLE RECNO            TDbf's edit lock on RECNO: prints
                                    "held RECNO", keeps it until stdin ends,
                                    then cancels the edit (writes nothing)
    churn DIR TABLE SECONDS SEED PREFIX OPS
                                    one open for SECONDS, posting in a loop
                                    as fast as TDbf goes, in random turn
                                    (SEED) the posts OPS names: a appends
                                    (KEY and TITLE PREFIX00001, PREFIX00002,
                                    ...), r rewrites a random row's TITLE, d
                                    deletes a random live row

  TABLE is the DBF's file name in DIR, matched without regard to case.

  dump prints a first line "#recno", "del" and the field names, then one
  line per row: the physical record number, "*" (deleted) or "-", then every
  field, tab-separated, as TDbf reads it:
    C           its bytes as stored (the table's code page, untranslated),
                trailing blanks dropped
    N F         the number TDbf reads, in the shortest form ("12.5", "-7.25")
    I +         the integer ("-12")
    O           the double, shortest form ("1.5")
    D           YYYYMMDD
    @           YYYY-MM-DD hh:mm:ss
    L           T or F
  A field TDbf reads as null (blank) prints as nothing. A backslash, tab,
  line feed or carriage return inside a value prints as \\, \t, \n, \r.
  A walk that yields more rows than the table holds (an index whose links
  run in a circle) stops with "Walk does not end: ..." and status 1, after
  the rows it printed.

  seek prints one line per KEY: the KEY, "found" and the physical record
  number the seek lands on, or the KEY and "missing".
  append prints the new record's number. rewrite and delete print nothing.

  churn prints "ready" once the table is open, then one line per post as
  TDbf reports it done: "append", the record number and the key; "rewrite"
  or "delete" and the record number; or "failed", the post ("append",
  "rewrite", "delete"), its key or record number and TDbf's message (a row
  another program holds: "Record locked.").

  What it takes to read our files as they are:
  - TDbf looks for the production index under the table's base name with
    the extension ".mdx" in lower case only; on a case-sensitive file system
    it misses TBLVTDIG.MDX, and then clears the table's production-index
    flag (header byte 28) unless told not to. So the peer never lets it
    clear the flag, and opens the table through a private folder of symbolic
    links named as TDbf expects (TABLE and BASE.mdx), pointing at the files
    in DIR: the same files, so TDbf's writes and locks reach them.
  - The table level and the language driver come from the file itself
    (version byte, byte 29, the level-7 driver name); nothing is forced.
  - Text is neither translated on reading nor on writing: values on the
    command line are bytes in the table's code page, and C fields print as
    stored. A table of an OEM driver (DB437US0, ...), which TDbf would open
    read-only by default, is taken as OEM, which with no translation keeps
    every byte as it is.
  - Where TDbf knows no order for the table's driver (a level-7 table with
    byte 29 = 0x01..0x03, or a DBF and MDX naming different drivers) it
    leaves the index closed. The peer says so on stderr ("warning: ...") and
    reads without the index; a command that writes is refused, since TDbf
    would then write the table without maintaining its index.
  - Reads open the table read-only: TDbf rewrites the header when it closes
    a table it opened for writing, changed or not.
  - TDbf keeps no FOR clause: a tag with one gets every record it writes or
    rebuilds. And TDbf 3.2.2 crashes (runtime error 217) on UPPER() of a
    field wider than 28 characters. Neither is worked around here. }
program tdbfpeer;

{$mode objfpc}{$H+}

uses
  BaseUnix, Unix, SysUtils, Classes, DB, dbf, dbf_common, dbf_lang, dbf_idxfile;

type
  EPeer = class(Exception);
  EUsage = class(Exception);

  { Answers TDbf's questions the way a careful program would: never drop the
    production-index link, never translate text, take an OEM table as OEM,
    and never write a table whose index TDbf has left closed. }
  TPolicy = class
    procedure IndexMissing(var DeleteLink: Boolean);
    function TranslateNothing(Dbf: TDbf; Src, Dest: PChar; ToOem: Boolean): Integer;
    procedure LanguageWarning(Dbf: TDbf; var Action: TDbfLanguageAction);
    procedure LocaleError(var Error: TLocaleError; var Solution: TLocaleSolution);
  end;

var
  IndexLeftClosed: string = '';
  ViewDir: string = '';
  ViewFiles: TStringList = nil;
  Policy: TPolicy = nil;

procedure TPolicy.IndexMissing(var DeleteLink: Boolean);
begin
  DeleteLink := False;
end;

function TPolicy.TranslateNothing(Dbf: TDbf; Src, Dest: PChar; ToOem: Boolean): Integer;
var
  n: Integer;
begin
  n := StrLen(Src);
  if Dest <> Src then
    Move(Src^, Dest^, n + 1);
  Result := n;
end;

{ TDbf asks about tables of an OEM driver (DB437US0 and the like), and by
  default opens them read-only. With no translation either way, treating
  the text as OEM keeps every byte as stored. }
procedure TPolicy.LanguageWarning(Dbf: TDbf; var Action: TDbfLanguageAction);
begin
  Action := laForceOEM;
end;

{ TDbf's own choice stands (it leaves the index closed); the peer says so,
  and refuses to write a table whose index TDbf would then not maintain. }
procedure TPolicy.LocaleError(var Error: TLocaleError; var Solution: TLocaleSolution);
const
  Names: array[TLocaleError] of string = ('none', 'unknown', 'table and index disagree', 'not available');
begin
  IndexLeftClosed := Format('TDbf leaves the index closed: the language driver''s order is %s to it',
                            [Names[Error]]);
  WriteLn(StdErr, 'tdbfpeer: warning: ', IndexLeftClosed, '.');
end;

{ ---------- the folder TDbf opens ---------- }

{ The file in Dir named Name without regard to case: an exact match first;
  '' when there is none. }
function FindInFolder(const Dir, Name: string): string;
var
  sr: TSearchRec;
begin
  Result := '';
  if FileExists(IncludeTrailingPathDelimiter(Dir) + Name) then
    Exit(Name);
  if FindFirst(IncludeTrailingPathDelimiter(Dir) + '*', faAnyFile, sr) = 0 then
  try
    repeat
      if (sr.Attr and faDirectory = 0) and (CompareText(sr.Name, Name) = 0) then
      begin
        if Result <> '' then
          raise EPeer.CreateFmt('Two files in %s are named %s apart from case.', [Dir, Name]);
        Result := sr.Name;
      end;
    until FindNext(sr) <> 0;
  finally
    FindClose(sr);
  end;
end;

procedure RemoveView;
var
  i: Integer;
begin
  if ViewDir = '' then
    Exit;
  if ViewFiles <> nil then
    for i := 0 to ViewFiles.Count - 1 do
      fpUnlink(ViewFiles[i]);
  fpRmdir(ViewDir);
  ViewDir := '';
end;

procedure Link(const Target, Name: string);
var
  path: string;
begin
  path := ViewDir + '/' + Name;
  if fpSymlink(PChar(Target), PChar(path)) <> 0 then
    raise EPeer.CreateFmt('Cannot link %s as %s (error %d).', [Target, path, fpgeterrno]);
  ViewFiles.Add(path);
end;

{ Makes the private folder and returns the table's name in it. }
function MakeView(const Dir, Table: string): string;
var
  dirFull, dbfName, base, mdxName, tmp: string;
  attempt: Integer;
begin
  dirFull := ExpandFileName(ExcludeTrailingPathDelimiter(Dir));
  if not DirectoryExists(dirFull) then
    raise EPeer.CreateFmt('No folder %s.', [Dir]);
  dbfName := FindInFolder(dirFull, Table);
  if dbfName = '' then
    raise EPeer.CreateFmt('No table %s in %s.', [Table, Dir]);
  base := ChangeFileExt(dbfName, '');
  mdxName := FindInFolder(dirFull, base + '.mdx');

  tmp := GetEnvironmentVariable('TMPDIR');
  if tmp = '' then
    tmp := '/tmp';
  for attempt := 0 to 99 do
  begin
    ViewDir := Format('%s/tdbfpeer-%d-%d', [ExcludeTrailingPathDelimiter(tmp), fpGetPid, Random(1000000)]);
    if fpMkdir(ViewDir, &700) = 0 then
      Break;
    ViewDir := '';
  end;
  if ViewDir = '' then
    raise EPeer.CreateFmt('Cannot make a folder in %s.', [tmp]);
  ViewFiles := TStringList.Create;
  Link(dirFull + '/' + dbfName, dbfName);
  if mdxName <> '' then
    Link(dirFull + '/' + mdxName, base + '.mdx');
  Result := dbfName;
end;

{ ---------- opening ---------- }

type
  TAccess = (aRead, aWrite, aExclusive);

{ Reads open the table read-only: TDbf rewrites the header (today's date,
  the descriptors as it reads them) and the end-of-file mark when it closes
  a table it opened for writing, changed or not, outside any lock. }
function OpenView(const Name: string; Access: TAccess): TDbf;
begin
  Result := TDbf.Create(nil);
  try
    Result.FilePathFull := ViewDir;
    Result.TableName := Name;
    Result.Exclusive := Access = aExclusive;
    Result.ReadOnly := Access = aRead;
    Result.ShowDeleted := True;
    Result.OnIndexMissing := @Policy.IndexMissing;
    Result.OnTranslate := @Policy.TranslateNothing;
    Result.OnLanguageWarning := @Policy.LanguageWarning;
    Result.OnLocaleError := @Policy.LocaleError;
    Result.Open;
  except
    Result.Free;
    raise;
  end;
end;

{ A write first looks read-only, so that a table whose index TDbf would
  leave closed is refused before TDbf has it open for writing. }
function OpenTable(const Dir, Table: string; Access: TAccess): TDbf;
var
  name: string;
begin
  name := MakeView(Dir, Table);
  if Access <> aRead then
  begin
    OpenView(name, aRead).Free;
    if IndexLeftClosed <> '' then
      raise EPeer.Create(IndexLeftClosed + ', and would not be kept up to date by a write.');
  end;
  Result := OpenView(name, Access);
end;

procedure UseTag(d: TDbf; const Tag: string);
var
  names: TStringList;
  i: Integer;
begin
  names := TStringList.Create;
  try
    d.GetIndexNames(names);
    for i := 0 to names.Count - 1 do
      if CompareText(names[i], Tag) = 0 then
      begin
        d.IndexName := names[i];
        Exit;
      end;
    raise EPeer.CreateFmt('TDbf sees no tag %s (it sees: %s).', [Tag, names.CommaText]);
  finally
    names.Free;
  end;
end;

{ ---------- values ---------- }

function Escape(const s: string): string;
var
  i: Integer;
begin
  Result := '';
  for i := 1 to Length(s) do
    case s[i] of
      '\': Result := Result + '\\';
      #9: Result := Result + '\t';
      #10: Result := Result + '\n';
      #13: Result := Result + '\r';
    else
      Result := Result + s[i];
    end;
end;

var
  Dot: TFormatSettings;

function Shortest(v: Double): string;
begin
  Result := FloatToStrF(v, ffGeneral, 15, 0, Dot);
  if StrToFloat(Result, Dot) <> v then
    Result := FloatToStrF(v, ffGeneral, 17, 0, Dot);
end;

function FieldText(f: TField): string;
begin
  if f.IsNull then
    Exit('');
  case f.DataType of
    ftString, ftFixedChar, ftWideString, ftMemo:
      Result := TrimRight(f.AsString);
    ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint:
      Result := IntToStr(f.AsLargeInt);
    ftFloat, ftCurrency, ftBCD, ftFMTBcd:
      Result := Shortest(f.AsFloat);
    ftDate:
      Result := FormatDateTime('yyyymmdd', f.AsDateTime);
    ftDateTime, ftTimeStamp:
      Result := FormatDateTime('yyyy-mm-dd hh:nn:ss', f.AsDateTime);
    ftBoolean:
      if f.AsBoolean then Result := 'T' else Result := 'F';
  else
    Result := f.AsString;
  end;
  Result := Escape(Result);
end;

procedure SetFields(d: TDbf; First: Integer);
var
  i, eq: Integer;
  arg, name: string;
  f: TField;
begin
  for i := First to ParamCount do
  begin
    arg := ParamStr(i);
    eq := Pos('=', arg);
    if eq < 2 then
      raise EUsage.CreateFmt('FIELD=VALUE expected, not "%s".', [arg]);
    name := Copy(arg, 1, eq - 1);
    f := d.FindField(name);
    if f = nil then
      raise EPeer.CreateFmt('TDbf sees no field %s.', [name]);
    if eq = Length(arg) then
      f.Clear
    else
      f.AsString := Copy(arg, eq + 1, MaxInt);
  end;
end;

function RecnoArg(i: Integer): Integer;
begin
  if not TryStrToInt(ParamStr(i), Result) or (Result < 1) then
    raise EUsage.CreateFmt('A record number expected, not "%s".', [ParamStr(i)]);
end;

{ Positions d on physical record recno, or fails: TDbf moves to the nearest
  record it can when asked for one past the end. }
procedure GoToRecord(d: TDbf; recno: Integer);
begin
  if recno > d.PhysicalRecordCount then
    raise EPeer.CreateFmt('No record %d: the table holds %d.', [recno, d.PhysicalRecordCount]);
  d.PhysicalRecNo := recno;
  if d.PhysicalRecNo <> recno then
    raise EPeer.CreateFmt('TDbf went to record %d, not %d.', [d.PhysicalRecNo, recno]);
end;

{ ---------- commands ---------- }

procedure Dump;
var
  d: TDbf;
  first, i, rows, limit: Integer;
  live: Boolean;
  line, del, order: string;
begin
  first := 2;
  live := ParamStr(2) = '--live';
  if live then
    first := 3;
  if (ParamCount < first + 1) or (ParamCount > first + 2) then
    raise EUsage.Create('dump [--live] DIR TABLE [TAG]');
  d := OpenTable(ParamStr(first), ParamStr(first + 1), aRead);
  try
    d.ShowDeleted := not live;
    order := 'physical';
    if ParamCount = first + 2 then
    begin
      UseTag(d, ParamStr(first + 2));
      order := ParamStr(first + 2);
    end;
    line := '#recno' + #9 + 'del';
    for i := 0 to d.FieldCount - 1 do
      line := line + #9 + d.Fields[i].FieldName;
    WriteLn(line);
    limit := d.PhysicalRecordCount;
    rows := 0;
    d.First;
    while not d.EOF do
    begin
      Inc(rows);
      if rows > limit then
      begin
        Flush(Output);
        raise EPeer.CreateFmt('Walk does not end: more than the table''s %d rows in %s order.',
                              [limit, order]);
      end;
      if d.IsDeleted then del := '*' else del := '-';
      line := IntToStr(d.PhysicalRecNo) + #9 + del;
      for i := 0 to d.FieldCount - 1 do
        line := line + #9 + FieldText(d.Fields[i]);
      WriteLn(line);
      d.Next;
    end;
  finally
    d.Free;
  end;
end;

procedure Seek;
var
  d: TDbf;
  i: Integer;
  key: string;
begin
  if ParamCount < 5 then
    raise EUsage.Create('seek DIR TABLE TAG KEY...');
  d := OpenTable(ParamStr(2), ParamStr(3), aRead);
  try
    UseTag(d, ParamStr(4));
    for i := 5 to ParamCount do
    begin
      key := ParamStr(i);
      if d.SearchKey(key, stEqual) then
        WriteLn(Escape(key), #9, 'found', #9, d.PhysicalRecNo)
      else
        WriteLn(Escape(key), #9, 'missing');
    end;
  finally
    d.Free;
  end;
end;

procedure Append;
var
  d: TDbf;
begin
  if ParamCount < 4 then
    raise EUsage.Create('append DIR TABLE FIELD=VALUE...');
  d := OpenTable(ParamStr(2), ParamStr(3), aWrite);
  try
    d.Append;
    SetFields(d, 4);
    d.Post;
    WriteLn(d.PhysicalRecNo);
  finally
    d.Free;
  end;
end;

procedure Rewrite;
var
  d: TDbf;
begin
  if ParamCount < 5 then
    raise EUsage.Create('rewrite DIR TABLE RECNO FIELD=VALUE...');
  d := OpenTable(ParamStr(2), ParamStr(3), aWrite);
  try
    GoToRecord(d, RecnoArg(4));
    d.Edit;
    SetFields(d, 5);
    d.Post;
  finally
    d.Free;
  end;
end;

procedure Delete;
var
  d: TDbf;
begin
  if ParamCount <> 4 then
    raise EUsage.Create('delete DIR TABLE RECNO');
  d := OpenTable(ParamStr(2), ParamStr(3), aWrite);
  try
    GoToRecord(d, RecnoArg(4));
    if d.IsDeleted then
      raise EPeer.CreateFmt('Record %d is deleted already.', [d.PhysicalRecNo]);
    d.Delete;
  finally
    d.Free;
  end;
end;

procedure Hold;
var
  d: TDbf;
  recno: Integer;
  s: string;
begin
  if ParamCount <> 4 then
    raise EUsage.Create('hold DIR TABLE RECNO');
  d := OpenTable(ParamStr(2), ParamStr(3), aWrite);
  try
    recno := RecnoArg(4);
    GoToRecord(d, recno);
    d.Edit;
    WriteLn('held ', recno);
    Flush(Output);
    while not EOF(Input) do
      ReadLn(s);
    d.Cancel;
  finally
    d.Free;
  end;
end;

{ One open kept for SECONDS, as a program that keeps the table open does:
  the posts OPS names, in random turn, each one TDbf post, each reported as
  TDbf finished it. A row TDbf finds locked is reported and passed over. }
procedure Churn;
var
  d: TDbf;
  seconds, seed, n, recno: Integer;
  prefix, ops, key: string;
  op: Char;
  deadline: QWord;
begin
  if ParamCount <> 7 then
    raise EUsage.Create('churn DIR TABLE SECONDS SEED PREFIX OPS');
  if not TryStrToInt(ParamStr(4), seconds) or (seconds < 1) then
    raise EUsage.CreateFmt('SECONDS is a whole number above 0, not "%s".', [ParamStr(4)]);
  if not TryStrToInt(ParamStr(5), seed) then
    raise EUsage.CreateFmt('SEED is a whole number, not "%s".', [ParamStr(5)]);
  prefix := ParamStr(6);
  ops := ParamStr(7);
  if ops = '' then
    raise EUsage.Create('OPS is made of a (append), r (rewrite) and d (delete).');
  for n := 1 to Length(ops) do
    if not (ops[n] in ['a', 'r', 'd']) then
      raise EUsage.CreateFmt('OPS is made of a (append), r (rewrite) and d (delete), not "%s".', [ops]);
  RandSeed := seed;
  d := OpenTable(ParamStr(2), ParamStr(3), aWrite);
  try
    WriteLn('ready');
    Flush(Output);
    deadline := GetTickCount64 + QWord(seconds) * 1000;
    n := 0;
    while GetTickCount64 < deadline do
    begin
      op := ops[1 + Random(Length(ops))];
      if (op <> 'a') and (d.PhysicalRecordCount = 0) then
        Continue;
      if op = 'a' then
      begin
        Inc(n);
        key := Format('%s%.5d', [prefix, n]);
        try
          d.Append;
          d.FieldByName('KEY').AsString := key;
          d.FieldByName('TITLE').AsString := key;
          d.Post;
          WriteLn('append', #9, d.PhysicalRecNo, #9, key);
        except
          on e: Exception do
          begin
            d.Cancel;
            WriteLn('failed', #9, 'append', #9, key, #9, StringReplace(e.Message, LineEnding, ' ', [rfReplaceAll]));
          end;
        end;
      end
      else
      begin
        recno := 1 + Random(d.PhysicalRecordCount);
        try
          GoToRecord(d, recno);
          if op = 'r' then
          begin
            d.Edit;
            d.FieldByName('TITLE').AsString := Format('%s rewrote %d', [prefix, recno]);
            d.Post;
            WriteLn('rewrite', #9, recno);
          end
          else if not d.IsDeleted then
          begin
            d.Delete;
            WriteLn('delete', #9, recno);
          end;
        except
          on e: Exception do
          begin
            if d.State <> dsBrowse then
              d.Cancel;
            if op = 'r' then key := 'rewrite' else key := 'delete';
            WriteLn('failed', #9, key, #9, recno, #9, StringReplace(e.Message, LineEnding, ' ', [rfReplaceAll]));
          end;
        end;
      end;
      Flush(Output);
    end;
  finally
    d.Free;
  end;
end;

function DriverArg(const s: string): Byte;
var
  n: Integer;
begin
  if TryStrToInt(StringReplace(s, '0x', '$', [rfIgnoreCase]), n) then
  begin
    if (n < 1) or (n > 255) then
      raise EUsage.CreateFmt('A language driver id is 1..255, not %s.', [s]);
    Exit(n);
  end;
  Result := GetLangId_From_LangName(UpperCase(s));
  if Result = 0 then
    raise EPeer.CreateFmt('TDbf knows no language driver %s.', [s]);
end;

procedure CreateCatalogue;
var
  d: TDbf;
  level: Integer;
  driver: Byte;
  dir: string;
begin
  if ParamCount <> 5 then
    raise EUsage.Create('create DIR TABLE LEVEL DRIVER');
  if not TryStrToInt(ParamStr(4), level) or ((level <> 4) and (level <> 7)) then
    raise EUsage.CreateFmt('LEVEL is 4 or 7, not "%s".', [ParamStr(4)]);
  driver := DriverArg(ParamStr(5));
  dir := ExpandFileName(ExcludeTrailingPathDelimiter(ParamStr(2)));
  if not DirectoryExists(dir) then
    raise EPeer.CreateFmt('No folder %s.', [ParamStr(2)]);
  d := TDbf.Create(nil);
  try
    d.FilePathFull := dir;
    d.TableName := ParamStr(3);
    d.TableLevel := level;
    d.LanguageID := driver;
    d.OnTranslate := @Policy.TranslateNothing;
    d.OnLanguageWarning := @Policy.LanguageWarning;
    d.FieldDefs.Add('MO', ftString, 2);
    d.FieldDefs.Add('YEAR', ftString, 4);
    d.FieldDefs.Add('TITLE', ftString, 254);
    d.FieldDefs.Add('PAGE', ftString, 2);
    d.FieldDefs.Add('KEY', ftString, 10);
    d.FieldDefs.Add('REVKEY', ftString, 10);
    d.FieldDefs.Add('MONTH', ftString, 10);
    d.FieldDefs.Add('SHORTTITLE', ftString, 50);
    d.CreateTable;
    d.Exclusive := True;
    d.Open;
    d.AddIndex('KEY', 'KEY', []);
    d.Close;
  finally
    d.Free;
  end;
end;

procedure Info;
var
  d: TDbf;
  i: Integer;
  opts: string;
begin
  if ParamCount <> 3 then
    raise EUsage.Create('info DIR TABLE');
  d := OpenTable(ParamStr(2), ParamStr(3), aRead);
  try
    WriteLn('level', #9, d.TableLevel);
    WriteLn('driver', #9, d.LanguageID, #9, Trim(d.LanguageStr));
    WriteLn('codepage', #9, d.CodePage);
    WriteLn('records', #9, d.PhysicalRecordCount);
    for i := 0 to d.IndexDefs.Count - 1 do
    begin
      opts := '';
      if ixUnique in d.IndexDefs[i].Options then opts := opts + ' unique';
      if ixDescending in d.IndexDefs[i].Options then opts := opts + ' descending';
      WriteLn('tag', #9, d.IndexDefs[i].IndexFile, #9, d.IndexDefs[i].SortField, #9, Trim(opts));
    end;
  finally
    d.Free;
  end;
end;

procedure Reindex;
var
  d: TDbf;
begin
  if ParamCount <> 3 then
    raise EUsage.Create('reindex DIR TABLE');
  d := OpenTable(ParamStr(2), ParamStr(3), aExclusive);
  try
    d.RegenerateIndexes;
  finally
    d.Free;
  end;
end;

{ A killed run (the tests' time limit) still removes its folder of links. }
procedure Terminated(sig: cint); cdecl;
begin
  RemoveView;
  fpExit(128 + sig);
end;

const
  Usage = 'tdbfpeer dump [--live] DIR TABLE [TAG] | seek DIR TABLE TAG KEY... | ' +
          'append DIR TABLE FIELD=VALUE... | rewrite DIR TABLE RECNO FIELD=VALUE... | ' +
          'delete DIR TABLE RECNO | create DIR TABLE LEVEL DRIVER | info DIR TABLE | ' +
          'reindex DIR TABLE | hold DIR TABLE RECNO | churn DIR TABLE SECONDS SEED PREFIX OPS';

var
  command: string;
begin
  Randomize;
  { A reader that stops reading (a pipe closed early) ends the run with an
    error, through the cleanup, rather than killing it. }
  fpSignal(SIGPIPE, SignalHandler(SIG_IGN));
  fpSignal(SIGTERM, SignalHandler(@Terminated));
  fpSignal(SIGINT, SignalHandler(@Terminated));
  { ... and so does one that TDbf ends with a runtime error (status 200
    and up, often with nothing said: its own crash handling fails too). }
  AddExitProc(@RemoveView);
  Dot := DefaultFormatSettings;
  Dot.DecimalSeparator := '.';
  Policy := TPolicy.Create;
  command := ParamStr(1);
  try
    try
      if command = 'dump' then Dump
      else if command = 'seek' then Seek
      else if command = 'append' then Append
      else if command = 'rewrite' then Rewrite
      else if command = 'delete' then Delete
      else if command = 'create' then CreateCatalogue
      else if command = 'info' then Info
      else if command = 'reindex' then Reindex
      else if command = 'hold' then Hold
      else if command = 'churn' then Churn
      else raise EUsage.Create(Usage);
    finally
      RemoveView;
    end;
  except
    on e: EUsage do
    begin
      WriteLn(StdErr, 'tdbfpeer: usage: ', e.Message);
      Halt(2);
    end;
    on e: Exception do
    begin
      WriteLn(StdErr, 'tdbfpeer: ', StringReplace(e.Message, LineEnding, ' ', [rfReplaceAll]));
      Halt(1);
    end;
  end;
end.
