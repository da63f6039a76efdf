-- Schema of the photo database template "LumettaPlus.db". The build makes the template from this
-- file; the program copies the template into the user's "LumettaDB" folder on first use and never
-- creates or alters tables. Face rows of a photo are ordered by rowid: face i is the photo's i-th
-- row in tblFaceInfoSet and tblFaceThumbID, and rows 95·i to 95·i + 94 in tblFeaturePoint.

CREATE TABLE tblVersion (
  VersionNum INTEGER NOT NULL
);
INSERT INTO tblVersion (VersionNum) VALUES (1);

CREATE TABLE tblFile (
  FilePath TEXT NOT NULL,
  FileSize INTEGER,
  FrameWidth INTEGER,
  FrameHeight INTEGER,
  ModifyTime TEXT,
  ExistShootingTime INTEGER,
  ShootingTime TEXT,
  FaceDetectStatus INTEGER,
  FaceInfoData BLOB
);
CREATE INDEX idxFileFilePath ON tblFile (FilePath);

CREATE TABLE tblFaceInfoSet (
  FilePath TEXT NOT NULL,
  dwLeft INTEGER,
  dwRight INTEGER,
  dwTop INTEGER,
  dwBottom INTEGER,
  dwFaceSmile INTEGER,
  dwFaceDir INTEGER,
  dwFaceRollDir INTEGER,
  dwUserSelected INTEGER,
  dwUserReserved0 INTEGER,
  dwUserReserved1 INTEGER
);
CREATE INDEX idxFaceInfoSetFilePath ON tblFaceInfoSet (FilePath);

CREATE TABLE tblFeaturePoint (
  PointX REAL,
  PointY REAL,
  FilePath TEXT NOT NULL
);
CREATE INDEX idxFeaturePointFilePath ON tblFeaturePoint (FilePath);

CREATE TABLE tblFaceThumbID (
  FaceThumbID TEXT,
  FilePath TEXT NOT NULL
);
CREATE INDEX idxFaceThumbIDFilePath ON tblFaceThumbID (FilePath);

CREATE TABLE tblFaceThumb (
  FaceKey TEXT NOT NULL,
  Imagewidth INTEGER,
  ImageHeight INTEGER,
  ThumbDataSize INTEGER,
  ThumbData TEXT
);
CREATE INDEX idxFaceThumbFaceKey ON tblFaceThumb (FaceKey);

CREATE TABLE tblSkinMask (
  FilePath TEXT NOT NULL,
  Imagewidth INTEGER,
  ImageHeight INTEGER,
  ThumbDataSize INTEGER,
  ThumbData TEXT
);
CREATE INDEX idxSkinMaskFilePath ON tblSkinMask (FilePath);

CREATE TABLE tblSpotParam (
  FilePath TEXT NOT NULL,
  ExistSpotParam INTEGER,
  SpotParam TEXT
);
CREATE INDEX idxSpotParamFilePath ON tblSpotParam (FilePath);
